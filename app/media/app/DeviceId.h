// The device ids of the media sources: one per device task and the network
// task, also the order of the application's eight device connections and the
// device a status message came from (the connection it arrived on).
#pragma once

namespace qrn { namespace halden2 { namespace media { namespace app {

enum DeviceId {
    di_None = 0,
    di_Disc = 1,
    di_Aux = 2,
    di_Card1 = 3,
    di_Card2 = 4,
    di_Bluetooth = 5,
    di_Usb1 = 6,
    di_Usb2 = 7,
    di_Net = 8,
};

// Device ids 1..8 have a connection.
const int DEVICE_COUNT = 8;

}}}}
