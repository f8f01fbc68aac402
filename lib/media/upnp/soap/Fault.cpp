/*
 * Defines the constant error records of the SOAP layer and of five AV services, and the two
 * functions that mark where a Fault came from. Each service has its own namespace with a full
 * list, its size and, for some, named copies of single entries picked by position. The same number
 * means different things in different services, so a code can be read only together with its
 * service. Including FaultCodes.h matters: its extern declarations give these const objects
 * external linkage, which they would otherwise lack.
 */
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultCodes.h"

namespace qrn { namespace media { namespace upnp {

namespace soap {

const FaultCode Fault::INVALID_ACTION = {401, "Invalid Action"};
const FaultCode Fault::INVALID_ARGS = {402, "Invalid Args"};
const FaultCode Fault::ACTION_FAILED = {501, "Action Failed"};
const FaultCode Fault::ARGUMENT_VALUE_INVALID = {600, "Argument Value Invalid"};
const FaultCode Fault::ARGUMENT_VALUE_OUT_OF_RANGE = {601, "Argument Value Out Of Range"};
const FaultCode Fault::OPTIONAL_ACTION_NOT_IMPLEMENTED = {602, "Optional Action Not Implemented"};
const FaultCode Fault::OUT_OF_MEMORY = {603, "Out of Memory"};
const FaultCode Fault::HUMAN_INTERVENTION_REQUIRED = {604, "Human Intervention Required"};
const FaultCode Fault::STRING_ARGUMENT_TOO_LONG = {605, "String Argument Too Long"};
// From here on the codes are the stack's own, far above the 401 to 741 used in the rest of this
// file, so a comparison by code cannot confuse them.
const FaultCode Fault::NETWORK_ERROR = {9000, "Network Error"};
const FaultCode Fault::LOCAL_ERROR = {9001, "Local Error"};
const FaultCode Fault::BAD_ADDRESS = {9002, "Bad address"};

// The one place that sets the peer flag; the constructors leave it false. The cause stays empty.
Fault Fault::fromPeer(int32_t code, const std::string& description)
{
    Fault fault(code, description);
    fault.m_FromPeer = true;
    return fault;
}

// Works on a copy, so the shared or caught original is unchanged. The peer flag is cleared even if
// the original had it. For example, NETWORK_ERROR with the cause "no answer" keeps code 9000 and
// the text "Network Error" from what(), while getCause() returns "no answer".
Fault Fault::withCause(const std::string& cause) const
{
    Fault fault(*this);
    fault.m_FromPeer = false;
    fault.m_Cause = cause;
    return fault;
}

}

namespace mediaserver {

namespace avt_errors {
// Codes run from 701 to 739 without a gap, so an entry's index is its code minus 701. The named
// constants below rely on this: an entry inserted in the middle would silently shift those behind
// it.
const FaultCode ALL[] = {
    {701, "Transition not available"}, {702, "No contents"}, {703, "Read error"},
    {704, "Format not supported for playback"}, {705, "Transport is locked"}, {706, "Write error"},
    {707, "Media is protected or not writable"}, {708, "Format not supported for recording"},
    {709, "Media is full"}, {710, "Seek mode not supported"}, {711, "Illegal seek target"},
    {712, "Play mode not supported"}, {713, "Record quality not supported"}, {714, "Illegal MIME-type"},
    {715, "Content 'BUSY'"}, {716, "Resource not found"}, {717, "Play speed not supported"},
    {718, "Invalid InstanceID"}, {719, "DRM error"}, {720, "Expired content"}, {721, "Non-allowed use"},
    {722, "Can't determine allowed uses"}, {723, "Exhausted allowed use"},
    {724, "Device authentication failure"}, {725, "Device revocation"}, {726, "Invalid StateVariableList"},
    {727, "Ill-formed CSV List"}, {728, "Invalid State Variable Value"}, {729, "Invalid Service Type"},
    {730, "Invalid Service Id"}, {731, "Invalid time, offset, or position value"},
    {732, "Unable to calculate sync point"}, {733, "Sync, position, or offset too early or small"},
    {734, "Illegal PlaylistOffset"}, {735, "Incorrect Playlist length"}, {736, "Illegal Playlist"},
    {737, "No DNS Server"}, {738, "Bad Domain Name"}, {739, "Server Error"},
};
// Computed here because the header declares ALL without a size, so sizeof cannot be applied there.
// The value is 39.
const size_t COUNT = sizeof(ALL) / sizeof(ALL[0]);
const FaultCode TRANSITION_NOT_AVAILABLE = ALL[0];
const FaultCode NO_CONTENTS = ALL[1];
const FaultCode READ_ERROR = ALL[2];
const FaultCode FORMAT_NOT_SUPPORTED_FOR_PLAYBACK = ALL[3];
// Code 710, so index 710 - 701 = 9.
const FaultCode SEEK_MODE_NOT_SUPPORTED = ALL[9];
const FaultCode ILLEGAL_SEEK_TARGET = ALL[10];
const FaultCode PLAY_MODE_NOT_SUPPORTED = ALL[11];
const FaultCode ILLEGAL_MIME_TYPE = ALL[13];
const FaultCode RESOURCE_NOT_FOUND = ALL[15];
const FaultCode PLAY_SPEED_NOT_SUPPORTED = ALL[16];
// Code 718 at index 17; the constant of the same name in rc_errors is 702, so the namespace
// decides which one a renderer action throws.
const FaultCode INVALID_INSTANCEID = ALL[17];
// The playlist codes 734 to 736 sit at indexes 33 to 35.
const FaultCode ILLEGAL_PLAYLISTOFFSET = ALL[33];
const FaultCode INCORRECT_PLAYLIST_LENGTH = ALL[34];
const FaultCode ILLEGAL_PLAYLIST = ALL[35];
}

namespace rc_errors {
// Also without gaps, from 701 to 713, so the index is again the code minus 701.
const FaultCode ALL[] = {
    {701, "Invalid Name"}, {702, "Invalid InstanceID"}, {703, "Invalid Channel"},
    {704, "Invalid StateVariableList"}, {705, "Ill-formed CSV List"}, {706, "Invalid State Variable Value"},
    {707, "Invalid MediaRenderers UDN"}, {708, "Invalid Service Type"}, {709, "Invalid Service Id"},
    {710, "State Variables Specified Improperly"}, {711, "Transforms Not Allowed"},
    {712, "Unsupported Values for Transforms"}, {713, "Internal Error"},
};
const size_t COUNT = sizeof(ALL) / sizeof(ALL[0]);
const FaultCode INVALID_NAME = ALL[0];
const FaultCode INVALID_INSTANCEID = ALL[1];
const FaultCode INVALID_CHANNEL = ALL[2];
}

namespace cm_errors {
// Code 606 stands last, behind 711, so this list is not sorted by code and a lookup has to scan it
// rather than search by halves.
const FaultCode ALL[] = {
    {701, "Incompatible protocol info"}, {702, "Incompatible directions"},
    {703, "Insufficient network resources"}, {704, "Local restrictions"}, {705, "Access denied"},
    {706, "Invalid connection reference"}, {707, "Not in network"}, {708, "Connection Table overflow"},
    {709, "Internal processing resources exceeded"}, {710, "Internal memory resources exceeded"},
    {711, "Internal storage system capabilities exceeded"}, {606, "Action not authorized"},
};
const size_t COUNT = sizeof(ALL) / sizeof(ALL[0]);
}

namespace cds_errors {
// Code 707 is absent and 714 appears twice with different texts. Entries 708 to 713 therefore sit
// at the code minus 702, and from the second 714 on the index is the code minus 701 again. A scan
// from the front that stops at the first match finds "No such resource" for 714.
const FaultCode ALL[] = {
    {701, "No such object"}, {702, "Invalid CurrentTagValue"}, {703, "Invalid NewTagValue"},
    {704, "Required tag"}, {705, "Read only tag"}, {706, "Parameter Mismatch"},
    {708, "Unsupported or invalid search criteria"}, {709, "Unsupported or invalid sort criteria"},
    {710, "No such container"}, {711, "Restricted object"}, {712, "Bad metadata"},
    {713, "Restricted parent object"}, {714, "No such resource"}, {714, "No such source resource"},
    {715, "Source resource access denied"}, {716, "Transfer busy"}, {717, "No such file transfer"},
    {718, "No such destination resource"}, {719, "Destination resource access denied"},
    {720, "Cannot process the request"}, {721, "Restricted source parent object"},
    {722, "Incompatible parent class"}, {723, "Illegal destination"},
    {724, "Unsupported or invalid CDS View"}, {725, "Invalid Query Request"},
    {726, "Unsupported Query Request instruction(s)"}, {727, "Request refused"}, {728, "Request invalid"},
    {729, "Request includes non-supported action"}, {730, "Request requires too many resources"},
    {731, "Already in mode"}, {732, "Inconsistent <ActionName> element usage"}, {733, "Invalid ID"},
    {734, "Invalid Role for upnp:inclusionControl or upnp:objectOwner property"}, {735, "Invalid Owner"},
    {736, "Object locked"}, {737, "Input object not authorized"}, {738, "Output object not authorized"},
    {739, "Source resource access denied"}, {740, "Object not authorized"},
    {741, "Device in ExeclusiveOwnership mode"},
};
// Counts entries, not distinct codes: 41, with both 714 entries included.
const size_t COUNT = sizeof(ALL) / sizeof(ALL[0]);
const FaultCode NO_SUCH_OBJECT = ALL[0];
// Code 710 at index 8, one lower than 710 - 701, because 707 is absent.
const FaultCode NO_SUCH_CONTAINER = ALL[8];
// Code 720 at index 19, as the doubled 714 makes up for the absent 707.
const FaultCode CANNOT_PROCESS_THE_REQUEST = ALL[19];
}

namespace srs_errors {
// The codes have many gaps, so the index says nothing about the code: 720 is at index 9, not 19.
// Look entries up by their code field.
const FaultCode ALL[] = {
    {701, "Invalid Syntax"}, {703, "Invalid Value"}, {704, "No such recordSchedule ID"},
    {705, "Active recordTask"}, {707, "Read only Property"}, {708, "Required Property"},
    {709, "Unsupported or invalid sort criteria"}, {711, "Invalid DataTypeID"},
    {713, "No such recordTask ID"}, {720, "Cannot process the request"}, {730, "Conflict"},
    {731, "Protected Contents"}, {732, "No Media"}, {733, "Media Write Protect"}, {734, "Media No Space"},
    {735, "Media Error"}, {736, "Too many record schedules"}, {737, "Resource Error"},
    {739, "Cannot enable/disable recordSchedule"}, {740, "recordSchedule COMPLETED"},
    {741, "recordTask in DONE phase"},
};
const size_t COUNT = sizeof(ALL) / sizeof(ALL[0]);
}

}

}}}
