/*
 * Builds each sample by setting fields on a default-constructed record; records and fields held by
 * pointer are heap copies made with shared(). A field the builder leaves alone keeps its default,
 * which the matching literal spells as 0, False or None. The builders share no mutable state, so
 * they can be called in any order and each call gives an independent record. Nothing but the tests
 * ties a literal to its builder, so change the two together. The request tables are plain pairs of
 * strings: first the call as sent, then the text expected in the journal.
 */
#include "tests/app/hmi/dsi/MediaRecordSamples.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace dsi::media;
using namespace dsi::filebrowser;
using dsi::global::CharacterInfo;
using dsi::global::ResourceLocator;

namespace {

// Writes one True or False for each index below c_Count, so the literal always has full length.
// Indices count from 0, and one at or above c_Count is silently dropped.
std::string capabilitiesLiteral(const std::vector<size_t>& set)
{
    std::string s = "(";
    for (size_t i = 0; i < Capabilities::c_Count; ++i) {
        bool on = false;
        for (size_t n : set) {
            // Accumulates over the whole set, so order and duplicates in it do not matter.
            on = on || n == i;
        }
        s += std::string(i ? ", " : "") + (on ? "True" : "False");
    }
    return s + ")";
}

}

// Keeps null and empty apart: a null pointer gives a null Text, written None and sent as the byte
// 00, while "" gives a present, empty string, sent as 01 00.
Text text(const char* value)
{
    return value ? Text(new std::string(value)) : Text();
}

ResourceLocator locator(int32_t kind, const char* value)
{
    ResourceLocator l;
    l.kind = kind;
    l.locator = text(value);
    return l;
}

// The second number of a is left at its default, hence (65, 0). The null in the middle checks that
// the element after it is still read from the right place.
dsi::global::CharacterInfoList characterList()
{
    CharacterInfo a, b;
    a.first = 65;
    b.first = 66;
    b.second = 12;
    return dsi::global::CharacterInfoList(
        new std::vector<SmartPtr<CharacterInfo>>{shared(a), SmartPtr<CharacterInfo>(), shared(b)});
}

const char* const c_PlainEntry = "(5, 'a.mp3', 'Titel', 1, 210, 4, None)";

// The details pointer stays null, which is the closing None of c_PlainEntry.
ListEntry plainEntry()
{
    ListEntry e;
    e.entryId = 5;
    e.name = text("a.mp3");
    e.title = text("Titel");
    e.type = ListEntry::AUDIO;
    e.duration = 210;
    e.flags = 4;
    return e;
}

// The id is 0x0123456789ABCDEF in decimal, and 14 is ListEntry::ALBUM_FOLDER.
const char* const c_DetailedEntry =
    "(81985529216486895, None, '', 14, 0, 16, ('Album', 9, None, -6, None, 11, 12, 13, 14))";
const char* const c_CoveredEntry =
    "(81985529216486895, None, '', 14, 0, 16, ('Album', 9, None, -6, (0, '/m/c.jpg'), 11, 12, 13, 14))";

ListEntry detailedEntry(bool withCoverArt)
{
    ListEntry e;
    // Eight different bytes, so a wrong byte order or a cut to 32 bits shows; on the wire it reads
    // efcdab8967452301.
    e.entryId = 0x0123456789ABCDEF;
    // The name is left null while the title is empty, so one record covers both forms of a text.
    e.title = text("");
    e.type = ListEntry::ALBUM_FOLDER;
    e.flags = 16;
    ListEntryDetails d;
    d.album = text("Album");
    d.albumId = 9;
    d.artistId = -6;
    if (withCoverArt) {
        d.coverArt = shared(locator(0, "/m/c.jpg"));
    }
    // On the wire reserved1 takes eight bytes and the other three take four each.
    d.reserved1 = 11;
    d.reserved2 = 12;
    d.reserved3 = 13;
    d.reserved4 = 14;
    // shared() copies d, so every field of the details must be set before this line.
    e.details = shared(d);
    return e;
}

ListEntryDetails detailsWithEmptyArtist()
{
    ListEntryDetails d;
    d.artist = text("");
    return d;
}

// The vector is always allocated, so an empty argument gives the list written [], not the null
// list written None.
ListEntryList entryList(const std::vector<SmartPtr<ListEntry>>& entries)
{
    return ListEntryList(new std::vector<SmartPtr<ListEntry>>(entries));
}

const char* const c_EntryInfo = "(1, 'n', 1, 't', 2, 3, 4, 5, 6, 'al', 'ar', None, '19', '', -1, 44100, 3, 4, None)";
const char* const c_ChapteredEntryInfo =
    "(1, 'n', 1, 't', 2, 3, 4, 5, 6, 'al', 'ar', None, '19', '', -1, 44100, 3, 4, (2, 7, -1, 5000000000))";

// The field between artist and year is left unset and appears as None after 'ar'. Without a
// chapter the record ends in None, a single 00 byte.
EntryInfo entryInfo(bool withChapter)
{
    EntryInfo i;
    i.entryId = 1;
    i.name = text("n");
    i.type = 1;
    i.title = text("t");
    i.trackNumber = 2;
    i.trackCount = 3;
    i.albumId = 4;
    i.artistId = 5;
    i.genreId = 6;
    i.album = text("al");
    i.artist = text("ar");
    i.year = text("19");
    i.comment = text("");
    i.bitrate = -1;
    i.sampleRate = 44100;
    i.infoCode = 3;
    i.flags = 4;
    if (withChapter) {
        i.chapter = shared(chapter());
    }
    return i;
}

ChapterInfo chapter()
{
    ChapterInfo c;
    c.chapterIndex = 2;
    c.chapterCount = 7;
    c.value1 = -1;
    // Needs more than 32 bits: cut to 32 it would read 705032704.
    c.value2 = 5000000000;
    return c;
}

PlaybackModeList playbackModes()
{
    auto mode = [](int32_t m, int32_t scope, int32_t group) {
        PlaybackMode p;
        p.mode = m;
        p.scope = scope;
        p.group = group;
        return shared(p);
    };
    return PlaybackModeList(new std::vector<SmartPtr<PlaybackMode>>{mode(23, 3, 1), mode(26, 1, 1),
                                                                    SmartPtr<PlaybackMode>(), mode(59, 6, 3)});
}

// These strings are built during start-up, so initializers of globals in other source files must
// not rely on them.
const std::string c_NoCapabilities = capabilitiesLiteral({});
const std::string c_SomeCapabilities = capabilitiesLiteral({0, 4, 9, 23});

// Sets the same indices as c_SomeCapabilities; the others rely on the default of false.
Capabilities someCapabilities()
{
    Capabilities c;
    c.capability[0] = c.capability[4] = c.capability[9] = c.capability[23] = true;
    return c;
}

AudioStreamList audioStreams()
{
    AudioStream s;
    s.value1 = 1;
    s.value2 = 2;
    s.value3 = 3;
    s.value4 = 4;
    s.value5 = 5;
    return AudioStreamList(new std::vector<SmartPtr<AudioStream>>{shared(s), SmartPtr<AudioStream>()});
}

SearchList searchList()
{
    SearchListEntry a, b;
    a.key1 = 1;
    a.key2 = -2;
    a.value1 = 3;
    a.value2 = 4;
    b.key1 = 5;
    b.key2 = 6;
    // Empty here, while the text of a stays null, so the two entries cover both forms.
    b.text = text("");
    b.value1 = 7;
    b.value2 = 8;
    return SearchList(new std::vector<SmartPtr<SearchListEntry>>{shared(a), shared(b)});
}

// The three texts take three forms: text1 is filled, the one between key3 and key4 is null, and
// text3 is empty.
SearchListEntryExt searchExt(bool withLocator)
{
    SearchListEntryExt e;
    e.key1 = 1;
    e.key2 = 2;
    e.text1 = text("a");
    e.value1 = 3;
    e.key3 = 4;
    e.key4 = 5;
    e.text3 = text("");
    e.value2 = 6;
    if (withLocator) {
        e.resourceLocator = shared(locator(0, "x"));
    }
    return e;
}

SmartPtr<Path> path(const char* mountPoint, const std::vector<const char*>& folders)
{
    Path p;
    p.mountPoint = text(mountPoint);
    // The list must exist before push_back, and it makes a path without folders read [] rather
    // than None. A null folder name becomes a None element.
    p.folders.reset(new std::vector<Text>());
    for (const char* f : folders) {
        p.folders->push_back(text(f));
    }
    return shared(p);
}

// Leaves the folder list null, which path() cannot produce.
SmartPtr<Path> pathWithoutFolders()
{
    Path p;
    p.mountPoint = text("/media/usb1");
    return shared(p);
}

BrowsedFile browsedFile()
{
    BrowsedFile f;
    // 131074 is 0x20002, so both 16-bit halves of the low word are non-zero.
    f.fileId = 131074;
    f.selected = true;
    f.name = text("a.mp3");
    f.type = 6;
    f.size = 5000000000;
    return f;
}

// The path stays null here; fileSetWithPath() is the reverse, with a path and a null file list.
SmartPtr<BrowsedFileSet> fileSet()
{
    BrowsedFileSet s;
    s.files.reset(new std::vector<SmartPtr<BrowsedFile>>{shared(browsedFile()), SmartPtr<BrowsedFile>()});
    return shared(s);
}

BrowsedFileSet fileSetWithPath()
{
    BrowsedFileSet s;
    s.path = path("/m", {"d"});
    return s;
}

// The second element is a present record with default fields, which is not the same as a null
// element. In the first, the text between text1 and text3 stays null.
SmartPtr<std::vector<SmartPtr<PreviewInfo>>> previews()
{
    PreviewInfo p;
    p.locator = shared(locator(0, "/m/p.jpg"));
    p.value = -7;
    p.floats = shared(triple());
    p.text1 = text("t1");
    p.text3 = text("");
    return SmartPtr<std::vector<SmartPtr<PreviewInfo>>>(
        new std::vector<SmartPtr<PreviewInfo>>{shared(p), shared(PreviewInfo())});
}

// All three values are exact in binary, so text and bytes compare without rounding; 1.5 is
// 0x3fc00000.
FloatTriple triple()
{
    FloatTriple t;
    t.first = 1.5f;
    t.second = -2.0f;
    t.third = 0.25f;
    return t;
}

// The two sides differ only where an argument is a bool: the peer may send 5, but the journal
// shows True.
const std::vector<std::pair<std::string, std::string>> c_PlayerRequests = {
    {"setPlaybackMode(23)", "setPlaybackMode(23)"},
    {"setVideoNorm(1)", "setVideoNorm(1)"},
    {"setRating(5000000000, -3)", "setRating(5000000000, -3)"},
    {"requestCoverArt(77)", "requestCoverArt(77)"},
    {"requestFullyQualifiedName(-1)", "requestFullyQualifiedName(-1)"},
    {"setEntry(81985529216486895, 15000)", "setEntry(81985529216486895, 15000)"},
    {"play()", "play()"},
    {"resume()", "resume()"},
    {"pause()", "pause()"},
    {"stop()", "stop()"},
    {"seek(1, 8)", "seek(1, 8)"},
    {"skip(1, -2)", "skip(1, -2)"},
    {"setActiveMedia(6, 1537, 0)", "setActiveMedia(6, 1537, 0)"},
    {"requestPlayView(5, 0, 20, 1)", "requestPlayView(5, 0, 20, 1)"},
    {"executeMenuCmd(3)", "executeMenuCmd(3)"},
    {"setVideoAngle(2)", "setVideoAngle(2)"},
    {"setAudioStream(1)", "setAudioStream(1)"},
    {"setVideoFormat(4)", "setVideoFormat(4)"},
    {"setSubtitleLanguage(7)", "setSubtitleLanguage(7)"},
    {"requestDetailInfo(5)", "requestDetailInfo(5)"},
    {"setPlaybackURL('http://10.0.0.2/a.mp3')", "setPlaybackURL('http://10.0.0.2/a.mp3')"},
    {"setPlaybackURL(None)", "setPlaybackURL(None)"},
    {"setPlaybackURL('')", "setPlaybackURL('')"},
    // Any non-zero bool is true; the int64 keeps its high bits.
    {"setPlaySelection(2, 5000000000, 5)", "setPlaySelection(2, 5000000000, True)"},
    {"setPlaySelection(0, -1, 0)", "setPlaySelection(0, -1, False)"},
    {"setVideoRect(1, 2, 3, 4, 5, 6, 7, -8)", "setVideoRect(1, 2, 3, 4, 5, 6, 7, -8)"},
    {"playSimilarEntry(5, 1)", "playSimilarEntry(5, 1)"},
    {"grantTempPMLRequest()", "grantTempPMLRequest()"},
    {"denyTempPMLRequest()", "denyTempPMLRequest()"},
    {"setPlaySelectionAB(1)", "setPlaySelectionAB(1)"},
    {"requestTouchEvent(10, 20, 1)", "requestTouchEvent(10, 20, 1)"},
};

namespace {

// Must stay above c_BrowserRequests, whose initializer uses it; globals in one source file are
// initialized in the order they are defined.
const std::string c_Path = std::string("[") + c_PlainEntry + ", None, " + c_CoveredEntry + "]";

}

// Whether a 2 is journaled as True depends on the parameter: enableRecurseSubdirectories takes a
// bool, while setContentFilter keeps the number.
const std::vector<std::pair<std::string, std::string>> c_BrowserRequests = {
    {"enableRecurseSubdirectories(2)", "enableRecurseSubdirectories(True)"},
    {"addSelection(True, 3, 5000000000, 14, False)", "addSelection(True, 3, 5000000000, 14, False)"},
    {"undoLastSelection()", "undoLastSelection()"},
    {"resetSelection()", "resetSelection()"},
    {"setContentFilter(2)", "setContentFilter(2)"},
    {"setBrowseMode(1)", "setBrowseMode(1)"},
    {"setBrowseMedia(6, 1537)", "setBrowseMedia(6, 1537)"},
    // An entry without details reads nothing after its flags; a null
    // element stays in its place; no list and an empty list differ.
    {"changeFolder(" + c_Path + ")", "changeFolder(" + c_Path + ")"},
    {"changeFolder(None)", "changeFolder(None)"},
    {"changeFolder([])", "changeFolder([])"},
    {"requestList(-1, 4, 0, 20)", "requestList(-1, 4, 0, 20)"},
    {"requestPickList([1, 5000000000])", "requestPickList([1, 5000000000])"},
    {"requestPickList([])", "requestPickList([])"},
    {"requestPickList(None)", "requestPickList(None)"},
    {"activateSearchSpeller()", "activateSearchSpeller()"},
    {"deactivateSearchSpeller()", "deactivateSearchSpeller()"},
    {"requestSearchList(1, 0, 10)", "requestSearchList(1, 0, 10)"},
    {"setSearchString('ab')", "setSearchString('ab')"},
    {"setSearchString(None)", "setSearchString(None)"},
    {"resetSearchString()", "resetSearchString()"},
    {"selectSearchResult(9)", "selectSearchResult(9)"},
    {"setSearchCriteria(2)", "setSearchCriteria(2)"},
    {"requestSearchListExt(1, 0, 10)", "requestSearchListExt(1, 0, 10)"},
    {"requestFullyQualifiedName(5)", "requestFullyQualifiedName(5)"},
};

}}
