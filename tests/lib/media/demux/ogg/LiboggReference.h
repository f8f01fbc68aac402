// The packets of an Ogg file as libogg reads them, each with the granule of
// the page it ends on: the reference for the Ogg readers' tests.
#pragma once

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qrn { namespace media { namespace demux { namespace ogg { namespace test {

struct RefPacket {
    std::vector<uint8_t> bytes;
    int64_t granule;
};

inline std::vector<RefPacket> liboggPackets(const std::vector<uint8_t>& file)
{
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    std::vector<RefPacket> result;
    ogg_page page;
    bool started = false;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1)
            result.push_back({std::vector<uint8_t>(packet.packet, packet.packet + packet.bytes),
                              ogg_page_granulepos(&page)});
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return result;
}

}}}}}
