// The media application's byte source of pictures named by picture ids
// (the id without its "MEDIA#" prefix):
//   "F#" locator "|" path       a picture inside a local media file,
//   "N#" locator "|" url        a picture inside a network file,
//   "D#" album id "|" database  an album cover in a cover-art database.
// "F#" paths come from outside the process: only a regular file inside a
// mounted media root (MountedMediaRoots) is opened, by its resolved path, so
// "..", symbolic links out of a root and other paths are refused; the open
// checks again where the file it opens lies. A reader
// made for one partition (the cover-art reader's) confines to that
// partition's mount path instead.
//
// The media picture thread serves one instance to the HMI's picture server;
// the cover-art reader makes short-lived ones on the task's worker. One
// thread at a time uses an instance.
#pragma once

#include <memory>
#include <string>

#include "lib/hmi/picserver/IPictureReader.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/SequenceChain.h"

namespace qrn { namespace media { namespace demux {
class Reader;
class Sequence;
}}}
namespace qrn { namespace media { namespace database {
class CoverArtReader;
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace pic {

class MediaPictureReader : public qrn::hmi::picserver::IPictureReader {
public:
    enum ActiveSource { ActiveSourceNone = 0, ActiveSourceFile = 1, ActiveSourceNetwork = 2, ActiveSourceDatabase = 3 };

    // Opens network resources for "N#" ids.
    class NetworkOpener {
    public:
        virtual ~NetworkOpener() {}
        // The reader of the URL (the caller's from then on), or null.
        virtual qrn::media::demux::Reader* open(const std::string& url) = 0;
    };

    // Either may be null.
    MediaPictureReader(qrn::media::database::Manager* manager, NetworkOpener* opener);
    ~MediaPictureReader() override;

    MediaPictureReader(const MediaPictureReader&) = delete;
    MediaPictureReader& operator=(const MediaPictureReader&) = delete;

    // "F#" paths must then lie below this folder (a partition's mount path,
    // kept to the real path noted for it: MountedMediaRoots::realRootOf)
    // instead of any registered media root.
    void confineTo(const std::string& root) { m_ConfineRoot = root; }

    bool available() override { return true; }
    using IPictureReader::open;
    bool open(std::string id) override;
    bool close() override;
    int getImageType() override;
    unsigned read(void* dst, unsigned n) override;
    unsigned skip(unsigned n) override;
    bool reset() override;

    ActiveSource getActiveSource() const { return m_ActiveSource; }

private:
    bool openFile(const std::string& locator, const std::string& path);
    bool openNetwork(const std::string& locator, const std::string& url);
    bool openDatabase(const std::string& albumId, const std::string& database);
    bool confine(const std::string& path, std::string& resolved) const;
    void releaseReader();
    bool refuse(const char* why, const std::string& id);

    ActiveSource m_ActiveSource;
    std::string m_Locator;
    qrn::media::demux::SequenceChain m_Chain;
    qrn::media::demux::Sequence* m_Stream;
    int m_FileHandle;
    std::unique_ptr<qrn::media::demux::Reader> m_Reader;
    qrn::media::database::Manager* m_Manager;
    qrn::media::database::CoverArtReader* m_CoverArtReader;
    NetworkOpener* m_Opener;
    std::string m_ConfineRoot;
};

}}}}}
