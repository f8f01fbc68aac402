// Where the tree reader gets the recorded readability of the audio files it
// lists: the partition's media database keeps whether a file failed to
// play, and copies that record into every file read from the medium again.
#pragma once

namespace qrn { namespace media { namespace playlist {
class File;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FileReadabilitySource {
public:
    virtual ~FileReadabilitySource() {}
    // Copies the stored readability into the file; failures are logged and
    // swallowed by the implementation.
    virtual void exportFileReadability(qrn::media::playlist::File& file) = 0;
};

}}}}
