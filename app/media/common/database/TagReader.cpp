/*
 * Picks a format reader by the file type, runs it over an open descriptor and delivers one tag
 * record. The format methods run their walk inside contain, which turns exceptions into an error
 * text and a tag state held in members; readTag clears the text beforehand and, under EmptyRecord,
 * takes a text found afterwards as the sign to empty the record. For an import, readFileForImport
 * opens the file, fills its metadata and marks it read, and forgetImportedTag undoes this once the
 * row is written. The format readers share one work buffer, so an object reads one file at a time.
 */
#include "app/media/common/database/TagReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/utils/MountedMediaRoots.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/RIFFChunkIterator.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/WAVDemuxer.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/flac/FLACDemuxer.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/ogg/VorbisMetadataParser.h"
#include "lib/media/playlist/File.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::decoder::DecoderJob;
using qrn::media::demux::Reader;
using qrn::media::demux::TrackMetadata;

TagReader::TagReader(qrn::media::common::Loggable* log, OnError onError)
    : m_Decoder(log), m_Log(log), m_OnError(onError), m_ErrorState(TrackMetadata::TAGS_NONE)
{
}

// What the walk throws ends it. Keeping what was read, it is logged here;
// for an empty record, readTag acts on the text and state noted here.
template <class Walk>
void TagReader::contain(const char* format, Walk walk)
{
    try {
        walk();
        return;
    } catch (const qrn::media::demux::IOError& e) {
        m_Error = e.what();
        m_ErrorState = TrackMetadata::TAGS_NOT_READ;
    } catch (const std::exception& e) {
        m_Error = e.what();
        m_ErrorState = TrackMetadata::TAGS_NONE;
    } catch (...) {
        // An exception that is not a std::exception goes on to the caller when what was read is
        // kept; under EmptyRecord it is contained like the others.
        if (m_OnError == KeepWhatWasRead) {
            throw;
        }
        m_Error = "got unkown exception";
        m_ErrorState = TrackMetadata::TAGS_NONE;
    }
    // Under EmptyRecord readTag writes the log line instead, so a failure is logged once in either
    // mode.
    if (m_OnError == KeepWhatWasRead && m_Log != nullptr) {
        m_Log->logLevel(4, "TagReader: %s tag unreadable: %s", format, m_Error.c_str());
    }
}

void TagReader::readTag(int fd, uint32_t type, TrackMetadata& out)
{
    m_Error.clear();
    qrn::media::demux::FileHandleReader file(fd);
    switch (type) {
    case DecoderJob::ft_MpegAudio:
    case DecoderJob::ft_Adts: readId3(file, out); break;
    case DecoderJob::ft_OggVorbis: readVorbis(file, out); break;
    case DecoderJob::ft_Wma: readAsf(file, out); break;
    case DecoderJob::ft_Mp4: readMp4(file, out); break;
    case DecoderJob::ft_Wav: readWav(file, out); break;
    case DecoderJob::ft_Flac: readFlac(file, out); break;
    default: out.setTagState(TrackMetadata::TAGS_NONE); break;
    }
    if (m_OnError == EmptyRecord && !m_Error.empty()) {
        // Nothing of a file that failed: an I/O error leaves it not read,
        // any other error without tags.
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "TagReader: exception: %s", m_Error.c_str());
        }
        out.clear();
        out.setTagState(m_ErrorState);
        return;
    }
    // Reached when the walk found nothing and, under KeepWhatWasRead, also when an error came
    // before the first find. The file has been tried, so it must not stay marked as not read.
    if (out.getTagState() == TrackMetadata::TAGS_NOT_READ) {
        out.setTagState(TrackMetadata::TAGS_NONE);
    }
}

bool TagReader::readFileForImport(qrn::media::playlist::File& file)
{
    if (file.getStatus() != qrn::media::playlist::Item::Unread) {
        return false;
    }
    TrackMetadata& metadata = file.getMetadata();
    // Only a regular file of its medium, opened without waiting: a node
    // swapped in for the file since the scan (a FIFO would block the open, a
    // device would be read, a link could lead off the medium) is imported as
    // any file that cannot be opened.
    int error = 0;
    const int fd = qrn::common::utils::MountedMediaRoots::openFile(file.getPath(), error);
    if (fd < 0) {
        if (m_Log != nullptr) {
            m_Log->logLevel(4, "TagReader: '%s' not read: %s", file.getPath().c_str(),
                            error == EINVAL ? "not a regular file" : std::strerror(error));
        }
        metadata.setTagState(TrackMetadata::TAGS_NONE);
    } else {
        readTag(fd, file.getType(), metadata);
        close(fd);
    }
    // The state is saved and put back around setTitle, so that a file with TAGS_NONE still has
    // that state after getting its name as title, and the name does not pass for a tag that was
    // found.
    if (metadata.getTitle().empty()) {
        const uint8_t state = metadata.getTagState();
        metadata.setTitle(file.getName());
        metadata.setTagState(state);
    }
    // Set even when the open failed: the file is then imported with its name as title.
    file.setStatus(qrn::media::playlist::Item::Read);
    return true;
}

// Must come after importItem, because it empties the metadata. The status goes back to unread so
// that a later readFileForImport reads the file again and does not return early.
void TagReader::forgetImportedTag(qrn::media::playlist::File& file)
{
    file.setStatus(qrn::media::playlist::Item::Unread);
    file.getMetadata().clear();
}

void TagReader::readId3(Reader& file, TrackMetadata& out)
{
    contain("MPEG", [&] {
        qrn::media::demux::ID3TagReader reader(out, &m_Decoder, work());
        reader.read(file);
    });
}

void TagReader::readVorbis(Reader& file, TrackMetadata& out)
{
    // The parser lives outside the contained walk, so that what it gathered before an exception
    // can still be copied to out. The ASF, MP4 and WAV methods do the same; the ID3 and FLAC
    // readers are given out itself and need no copy.
    qrn::media::demux::ogg::VorbisMetadataParser parser(&file, work());
    contain("Vorbis", [&] { parser.parse(); });
    out = parser.getMetadata();
}

void TagReader::readAsf(Reader& file, TrackMetadata& out)
{
    qrn::media::demux::asf::ASFDemuxer demuxer(work());
    contain("WMA", [&] {
        // Built inside the walk, so that an exception from getSize or from the iterator's
        // constructor is contained as well.
        qrn::media::demux::asf::ASFObjectIterator objects(&file, 0, file.getSize());
        demuxer.readMetadata(objects);
    });
    out = demuxer.getMetadata();
}

void TagReader::readMp4(Reader& file, TrackMetadata& out)
{
    qrn::media::demux::mp4::MP4Demuxer demuxer(&m_Decoder, work());
    contain("MP4", [&] {
        qrn::media::demux::mp4::MP4BoxIterator boxes(&file, 0, file.getSize());
        demuxer.readMetadata(boxes);
    });
    out = demuxer.getMetadata();
}

void TagReader::readWav(Reader& file, TrackMetadata& out)
{
    qrn::media::demux::WAVDemuxer demuxer(work());
    contain("WAV", [&] {
        qrn::media::demux::RIFFChunkIterator chunks(&file, 0, static_cast<uint64_t>(file.getSize()));
        demuxer.read(chunks);
    });
    out = demuxer.getMetadata();
}

void TagReader::readFlac(Reader& file, TrackMetadata& out)
{
    contain("FLAC", [&] {
        qrn::media::demux::flac::FLACDemuxer demuxer(out, &file, work());
        demuxer.readMetadata();
    });
}

}}}}}
