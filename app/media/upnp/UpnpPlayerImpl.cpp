/*
 * Turns the HMI's renderer requests into commands for the network task and the task's renderer
 * data into listener updates. Requests check the renderer id, convert HMI units or codes and go
 * out through send without waiting for a result; reports query the task through call, renderer by
 * renderer, until an index has no answer. No renderer state is kept here, so each report reads
 * afresh from the task. The HMI entry points hold the application mutex, while the helpers and
 * handleRendererChange take no lock themselves and rely on the caller for it.
 */
#include "app/media/upnp/UpnpPlayerImpl.h"

#include "app/media/app/DeviceConnection.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumNames.h"
#include "app/media/upnp/NetworkCommand.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace upnp {

using hmi::dsi::upnp::DeviceInfo;
using hmi::dsi::upnp::DeviceInfoList;
using hmi::dsi::upnp::EntryInfo;
using hmi::dsi::upnp::ListEntry;
using hmi::dsi::upnp::PlaybackMode;
using hmi::dsi::upnp::PlaybackModeList;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

namespace {

// In per mille like the values sent to the task, so one step is two and a half HMI volume units.
const int32_t VOLUME_STEP = 50;
const int32_t PER_MILLE_PER_VOLUME = 20;
const int32_t MAX_PER_MILLE = 1000;
// The one renderer code that is reported as available; other non-zero codes are listed too, but as
// not available.
const int32_t RENDERER_LISTED = 2;

SmartPtr<std::string> text(const std::string& s) { return SmartPtr<std::string>(new std::string(s)); }

// The fixed play modes offered for every renderer: {HMI mode, scope, group}.
const int32_t OFFERED_MODES[][3] = {{23, 3, 1}, {25, 6, 1}, {26, 1, 1}, {44, 6, 2}};

}

UpnpPlayerImpl::UpnpPlayerImpl(app::MediaApplication* application)
    : DSIUPNPPlayer(0), Loggable("qrn.media.DSI.upnp.player", 6), m_Listener(0), m_Application(application)
{
    registerWithProxy();
}

UpnpPlayerImpl::~UpnpPlayerImpl()
{
    unregisterFromProxy();
}

int32_t UpnpPlayerImpl::volumeToPerMille(int32_t volume)
{
    // Multiplied in 64 bits so that an extreme volume cannot overflow before it is limited.
    // Examples: 30 gives 600, 60 gives 1200 and is cut to 1000, -5 gives 0.
    const int64_t perMille = static_cast<int64_t>(volume) * PER_MILLE_PER_VOLUME;
    return perMille < 0 ? 0 : (perMille > MAX_PER_MILLE ? MAX_PER_MILLE : static_cast<int32_t>(perMille));
}

int32_t UpnpPlayerImpl::playbackStateOf(int32_t transportState)
{
    // The codes do not map one to one by offset: 2 becomes 1 and 3 becomes 2, but 4 stays 4. Every
    // other transport state, unknown ones included, is reported as 0.
    switch (transportState) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    default: return 0;
    }
}

void UpnpPlayerImpl::checkId(const Text& rendererId)
{
    // Has to run before the id is logged or stored, since the callers dereference it without
    // another test.
    if (!rendererId || rendererId->empty()) {
        app::MediaApplication::throwNotSupported();
    }
}

// A command that would not fit the network task's buffer is refused whole.
void UpnpPlayerImpl::send(RpcBuffer& command)
{
    if (command.getSize() > MAX_COMMAND_BYTES) {
        log("  ERR: the command takes %u bytes, more than the network task takes", command.getSize());
        app::MediaApplication::throwNotSupported();
    }
    // Without a connection the command is dropped and the HMI request still ends normally; only a
    // command that is too large raises an error.
    if (app::DeviceConnection* connection = m_Application->getDeviceConnection(NETWORK_DEVICE)) {
        connection->send(command);
    }
}

void UpnpPlayerImpl::call(RpcBuffer& request, RpcBuffer& reply)
{
    // Without a connection the reply stays as the caller passed it, which the callers notice by
    // its having nothing left to read.
    if (app::DeviceConnection* connection = m_Application->getDeviceConnection(NETWORK_DEVICE)) {
        connection->call(request, reply);
    }
}

void UpnpPlayerImpl::sendRendererCommand(int32_t command, const Text& rendererId)
{
    RpcBuffer request;
    request.storeInt(command);
    request.storeString(*rendererId);
    send(request);
}

void UpnpPlayerImpl::sendRendererCommand(int32_t command, const Text& rendererId, int32_t value)
{
    RpcBuffer request;
    request.storeInt(command);
    request.storeString(*rendererId);
    request.storeInt(value);
    send(request);
}

void UpnpPlayerImpl::sendVolume(const Text& rendererId, int32_t relative, int32_t value)
{
    RpcBuffer request;
    request.storeInt(nc_SetRendererVolume);
    request.storeString(*rendererId);
    // 1 marks the value as a change to the current volume, 0 as the new volume itself; both are in
    // per mille.
    request.storeInt(relative);
    request.storeInt(value);
    send(request);
}

// ---- HMI requests ----

void UpnpPlayerImpl::pause(const Text& rendererId)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.pause(%s)", rendererId->c_str());
    sendRendererCommand(nc_PauseRenderer, rendererId);
}

void UpnpPlayerImpl::resume(const Text& rendererId)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.resume(%s)", rendererId->c_str());
    sendRendererCommand(nc_PlayRenderer, rendererId);
}

void UpnpPlayerImpl::setEntry(const TextList& rendererIds, const Text& entryId, const ListEntryList& path,
                              int32_t position)
{
    MutexGuard guard(m_Application->getMutex());
    if (!rendererIds || rendererIds->empty() || !entryId || entryId->empty()) {
        app::MediaApplication::throwNotSupported();
    }
    // All ids are checked before anything is built or sent, so one empty id refuses the request
    // for the whole group.
    for (const Text& id : *rendererIds) {
        checkId(id);
    }
    log("HMI -> UPnPPlayer.setEntry(device count: %u, entryID: %s, position: %d)",
        static_cast<unsigned>(rendererIds->size()), entryId->c_str(), position);
    // The HMI position is divided down to whole seconds and the rest is dropped: 65500 becomes 65.
    const int32_t seconds = position / 1000;
    std::vector<std::string> pathIds;
    if (path && !path->empty()) {
        // The first path element is left out whatever its id is, so a path of root, server and
        // folder sends two ids. A missing id is sent as an empty string, which keeps the later ids
        // at their depth.
        for (size_t i = 1; i < path->size(); ++i) {
            const SmartPtr<ListEntry>& entry = (*path)[i];
            pathIds.push_back(entry && entry->id ? *entry->id : std::string());
            log("  path[%u]: %s", static_cast<unsigned>(i - 1), pathIds.back().c_str());
        }
    }
    // Every command is built before the first goes out: one that would not
    // fit refuses the request whole.
    std::vector<RpcBuffer> commands;
    for (const Text& id : *rendererIds) {
        RpcBuffer request;
        request.storeInt(nc_SetRendererEntry);
        request.storeString(*id);
        request.storeString(*entryId);
        request.storeInt(seconds);
        // The count comes before the ids and tells how many strings follow; it is 0 for a null or
        // empty path.
        request.storeInt(static_cast<int32_t>(pathIds.size()));
        for (const std::string& pathId : pathIds) {
            request.storeString(pathId);
        }
        if (request.getSize() > MAX_COMMAND_BYTES) {
            log("  ERR: setEntry takes %u bytes, more than the network task takes", request.getSize());
            app::MediaApplication::throwNotSupported();
        }
        commands.push_back(request);
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        log("  deviceId[%u]: %s", static_cast<unsigned>(i), (*rendererIds)[i]->c_str());
        send(commands[i]);
    }
}

void UpnpPlayerImpl::setPlaybackMode(const Text& rendererId, int32_t mode)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.setPlaybackMode(%s, %d)", rendererId->c_str(), mode);
    // The task has its own mode numbers; sendAttributes uses the opposite conversion when it
    // reports a mode.
    sendRendererCommand(nc_SetRendererMode, rendererId, app::hmiPlaybackModeToPlayMode(mode, true));
}

void UpnpPlayerImpl::skip(const Text& rendererId, int32_t direction, int32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.skip(%s, %d, %d)", rendererId->c_str(), direction, count);
    // The sign carries the direction: direction 1 with count 3 gives -3, direction 0 with count 3
    // gives 3. For direction 2 the count is ignored and 0 is sent.
    const int32_t steps = direction == 1 ? -count : (direction == 2 ? 0 : count);
    sendRendererCommand(nc_AdvanceRenderer, rendererId, steps);
}

void UpnpPlayerImpl::seek(const Text& rendererId, int32_t direction, int32_t speed)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.seek(%s, %d, %d)", rendererId->c_str(), direction, speed);
    int32_t factor = 0;
    // The HMI speed is a code, not a factor, and only these six codes are accepted. Example: code
    // 4 means factor 8, and with direction 1 the command carries -8.
    switch (speed) {
    case 1: factor = 2; break;
    case 2: factor = 4; break;
    case 4: factor = 8; break;
    case 6: factor = 16; break;
    case 7: factor = 32; break;
    case 15: factor = 64; break;
    default:
        log("  ERR: unsupported");
        // Must not return, or a factor of 0 would be sent for an unknown speed.
        app::MediaApplication::throwFailed("Invalid speed");
    }
    if (direction == 1) {
        factor = -factor;
    } else if (direction != 0) {
        log("  ERR: unsupported");
        app::MediaApplication::throwFailed("Invalid direction");
    }
    sendRendererCommand(nc_SetRendererPlaySpeed, rendererId, factor);
}

void UpnpPlayerImpl::setVolume(const Text& rendererId, int32_t volume)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.setVolume(%s, %d)", rendererId->c_str(), volume);
    sendVolume(rendererId, 0, volumeToPerMille(volume));
}

void UpnpPlayerImpl::increaseVolume(const Text& rendererId)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.increaseVolume(%s)", rendererId->c_str());
    sendVolume(rendererId, 1, VOLUME_STEP);
}

void UpnpPlayerImpl::decreaseVolume(const Text& rendererId)
{
    MutexGuard guard(m_Application->getMutex());
    checkId(rendererId);
    log("HMI -> UPnPPlayer.decreaseVolume(%s)", rendererId->c_str());
    sendVolume(rendererId, 1, -VOLUME_STEP);
}

// ---- attribute refreshes ----

void UpnpPlayerImpl::updateDetailInfo()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updateDetailInfo()");
    sendAttributes(DETAIL_INFO, true);
}

void UpnpPlayerImpl::updateDeviceList()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updateDeviceList()");
    // Builds and sends the whole list again, exactly as for a change reported by the task; the
    // mutex taken above covers it.
    handleRendererChange();
}

void UpnpPlayerImpl::updatePlaybackMode()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updatePlaybackMode()");
    sendAttributes(PLAYBACK_MODE, true);
}

void UpnpPlayerImpl::updatePlaybackModeList()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updatePlabackModeList()");
    sendPlaybackModeList();
}

void UpnpPlayerImpl::updatePlaybackState()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updatePlaybackState()");
    sendAttributes(PLAYBACK_STATE, true);
}

void UpnpPlayerImpl::updatePlayPosition()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updatePlayPosition()");
    sendAttributes(PLAY_POSITION, true);
}

void UpnpPlayerImpl::updateVolume()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> UPnPPlayer.updateVolume()");
    sendAttributes(VOLUME, true);
}

// ---- reports ----

// False for an index without a renderer: an empty reply or code 0.
bool UpnpPlayerImpl::readRendererInfo(int32_t index, int32_t& code, std::string& id, std::string& name)
{
    RpcBuffer request;
    request.storeInt(nc_GetRendererInfo);
    request.storeInt(index);
    RpcBuffer reply;
    call(request, reply);
    if (reply.getRemaining() == 0) {
        return false;
    }
    // The outputs are filled even when the code is 0, so callers may use them only after a true
    // result.
    code = reply.getInt();
    id = reply.getString();
    name = reply.getString();
    return code != 0;
}

void UpnpPlayerImpl::handleRendererChange()
{
    RpcBuffer request;
    request.storeInt(nc_GetRendererCount);
    RpcBuffer reply;
    call(request, reply);
    const int32_t n = reply.getInt();
    log("HMI <- Player.numRenderer: %u", static_cast<unsigned>(n));
    DeviceInfoList list(new std::vector<SmartPtr<DeviceInfo>>);
    // The count, MAX_RENDERERS and the first index without a renderer each end the loop, so the
    // list can be shorter than the count: with a count of 3 and nothing at index 1, it holds one
    // device.
    for (int32_t i = 0; i < n && i < MAX_RENDERERS; ++i) {
        int32_t code = 0;
        std::string id;
        std::string name;
        if (!readRendererInfo(i, code, id, name)) {
            break;
        }
        SmartPtr<DeviceInfo> info(new DeviceInfo);
        info->id = text(id);
        info->name = text(name);
        info->available = code == RENDERER_LISTED;
        log("HMI <- UPnPPlayer.Renderer: %d, %s, %s", code, id.c_str(), name.c_str());
        list->push_back(info);
    }
    // Sent even when the list is empty, so that the HMI drops renderers that are gone.
    m_Listener.updateDeviceList(list, 1);
    // With no renderer left no status report would replace the last detail record, so an empty one
    // is sent without a renderer id.
    if (n == 0) {
        m_Listener.updateDetailInfo(Text(), hmi::dsi::upnp::EntryInfoPtr(), hmi::dsi::global::ResourceLocatorPtr(), 1);
    }
}

void UpnpPlayerImpl::sendPlaybackModeList()
{
    // The list is built once and the same one is passed for each renderer, since the offered modes
    // do not depend on the renderer.
    PlaybackModeList modes(new std::vector<SmartPtr<PlaybackMode>>);
    for (const auto& offered : OFFERED_MODES) {
        SmartPtr<PlaybackMode> mode(new PlaybackMode);
        mode->mode = offered[0];
        mode->scope = offered[1];
        mode->group = offered[2];
        modes->push_back(mode);
    }
    // No count is asked for here; the walk ends at the first index without a renderer.
    for (int32_t i = 0; i < MAX_RENDERERS; ++i) {
        int32_t code = 0;
        std::string id;
        std::string name;
        if (!readRendererInfo(i, code, id, name)) {
            break;
        }
        log("HMI <- UPnPPlayer.sendPlaybackModeList: send dummy for %s", id.c_str());
        m_Listener.updatePlaybackModeList(text(id), modes, 1);
    }
}

// Reports the attributes selected by the mask for each renderer. A forced call, as the HMI
// refreshes make, sends whatever is valid; otherwise the attribute must also be marked as changed.
void UpnpPlayerImpl::sendAttributes(int32_t mask, bool forced)
{
    for (int32_t i = 0; i < MAX_RENDERERS; ++i) {
        RpcBuffer request;
        request.storeInt(nc_GetRendererStatus);
        request.storeInt(i);
        RpcBuffer reply;
        call(request, reply);
        if (reply.getRemaining() == 0) {
            break;
        }
        // The fields are read one after another from the reply, so all of them are taken in this
        // order even when the mask needs only one.
        const Text id = text(reply.getString());
        const int32_t valid = reply.getInt();
        const int32_t changed = reply.getInt();
        const int32_t transport = reply.getInt();
        const int32_t mode = reply.getInt();
        const int32_t volume = reply.getInt();
        const int32_t duration = reply.getInt();
        const int32_t position = reply.getInt();
        const Text item = text(reply.getString());
        const Text title = text(reply.getString());
        const Text artist = text(reply.getString());
        const Text album = text(reply.getString());
        const Text genre = text(reply.getString());
        const Text cover = text(reply.getString());
        // Example with mask 6, valid 7 and changed 2: a forced call reports bits 6, an unforced
        // one only bit 2.
        const int32_t bits = forced ? (valid & mask) : (valid & changed & mask);
        if (bits & PLAYBACK_STATE) {
            m_Listener.updatePlaybackState(id, playbackStateOf(transport), 1);
        }
        if (bits & PLAYBACK_MODE) {
            m_Listener.updatePlaybackMode(id, app::playModeToHmiPlaybackMode(mode), 1);
        }
        if (bits & VOLUME) {
            // The reverse of volumeToPerMille, rounded down: 600 gives 30, and 250 gives 12.
            m_Listener.updateVolume(id, volume / PER_MILLE_PER_VOLUME, 1);
        }
        if (bits & PLAY_POSITION) {
            m_Listener.updatePlayPosition(id, item, position, duration, 1);
        }
        if (bits & DETAIL_INFO) {
            hmi::dsi::upnp::EntryInfoPtr info(new EntryInfo);
            info->entryId = item;
            info->name = title;
            info->type = 1;
            info->title = title;
            // The track numbers, bit rate and sample rate are fixed values; the status reply has
            // no fields for them.
            info->trackNumber = 1;
            info->trackCount = 1;
            // The detail record carries the artist in its seventh field and
            // the album in its eighth.
            info->album = artist;
            info->artist = album;
            info->genre = genre;
            info->bitRate = 128;
            info->sampleRate = 48000;
            hmi::dsi::global::ResourceLocatorPtr locator(new hmi::dsi::global::ResourceLocator);
            locator->kind = 0;
            locator->locator = cover;
            m_Listener.updateDetailInfo(id, info, locator, 1);
        }
    }
}

}}}}
