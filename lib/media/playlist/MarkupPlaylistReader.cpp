/*
 * Runs one token loop for three markup formats, with a small table per format naming the elements
 * and the attribute that hold a reference. A start tag decides whether the attributes after it
 * count, and a matching value goes to Playlist::addReference. The loop ends with the input, when
 * addReference refuses, or when Playlist::shouldGiveUp finds too few entries.
 */
#include "lib/media/playlist/MarkupPlaylistReader.h"

#include <strings.h>

#include "lib/media/playlist/LineReader.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/XmlTokenizer.h"

namespace qrn { namespace media { namespace playlist {

namespace {

struct MarkupForm {
    // A format with one element name leaves the second slot null, which isReferenceElement skips.
    const char* elements[2];
    const char* attribute;
    uint32_t maxLength;
};

const MarkupForm kASX = {{"ref", nullptr}, "href", 512};
const MarkupForm kSMIL = {{"media", "audio"}, "src", 512};
const MarkupForm kEntryList = {{"entry", nullptr}, "playstring", 4096};

bool isReferenceElement(const MarkupForm& form, const std::string& name)
{
    for (const char* element : form.elements) {
        if (element != nullptr && strcasecmp(name.c_str(), element) == 0) {
            return true;
        }
    }
    return false;
}

}

void MarkupPlaylistReader::read(Playlist& playlist, LineReader& reader, TreeContext& context)
{
    const MarkupForm* form = nullptr;
    switch (playlist.getFormat()) {
    case Playlist::FormatASX:
        form = &kASX;
        break;
    case Playlist::FormatSMIL:
        form = &kSMIL;
        break;
    case Playlist::FormatEntryList:
        form = &kEntryList;
        break;
    default:
        return;
    }
    XmlTokenizer tokenizer(reader);
    tokenizer.setMaxLength(form->maxLength);
    bool inElement = false;
    uint32_t tokens = 0;
    for (;;) {
        XmlTokenizer::TokenType type = tokenizer.nextToken(true);
        if (type == XmlTokenizer::EndOfInput) {
            return;
        }
        ++tokens;
        if (type == XmlTokenizer::StartTag) {
            // Each start tag sets this anew, so attributes of an element that is not listed are
            // ignored.
            inElement = isReferenceElement(*form, tokenizer.getElementName());
        } else if (type == XmlTokenizer::Attribute && inElement &&
                   strcasecmp(tokenizer.getAttributeName().c_str(), form->attribute) == 0) {
            if (!playlist.addReference(tokenizer.getValue(), context)) {
                return;
            }
        }
        // Tested after adding, so a reference found in this very token counts towards the yield.
        if (playlist.shouldGiveUp(tokens, reader.getConsumed())) {
            return;
        }
    }
}

}}}
