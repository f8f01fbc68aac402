// Where the tree reader gets the recorded readability of the audio files it
// lists: the partition's media database keeps whether a file failed to
// play, and copies that record into every file read from the medium again.
// The partition answers for its own database only (the tree reader serves
// both partitions of a player); the database answers for its rows.
#pragma once

namespace qrn { namespace media { namespace playlist {
class File;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class FileReadabilitySource {
public:
    virtual ~FileReadabilitySource() {}
    // Copies the stored readability into the file; true when a stored
    // record was copied, false when there is none or no usable database to
    // ask (failures are logged and swallowed by the implementation).
    virtual bool exportFileReadability(qrn::media::playlist::File& file) = 0;
};

}}}}
