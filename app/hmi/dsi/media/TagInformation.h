// One song tag that the HMI hands to a tag-capable portable player
// (radio tagging's tagSong and tagAmbiguousSong). The radio tagging service
// passes the members on to the player as they are; the interface fixes only
// their order and wire form: two flags, six texts, an optional 64-bit id,
// two texts, two values, two texts and a last value.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct TagInformation : base::DSIRecord<TagInformation> {
    bool flag1 = false;
    bool flag2 = false;
    global::Text text1;
    global::Text text2;
    global::Text text3;
    global::Text text4;
    global::Text text5;
    global::Text text6;
    common::types::SmartPtr<int64_t> id;   // presence byte, then the 64-bit value
    global::Text text7;
    global::Text text8;
    int32_t value1 = 0;
    int32_t value2 = 0;
    global::Text text9;
    global::Text text10;
    int32_t value3 = 0;

    template <class F>
    void fields(F&& f)
    {
        f(flag1);
        f(flag2);
        f(text1);
        f(text2);
        f(text3);
        f(text4);
        f(text5);
        f(text6);
        f(id);
        f(text7);
        f(text8);
        f(value1);
        f(value2);
        f(text9);
        f(text10);
        f(value3);
    }
};

typedef common::types::SmartPtr<TagInformation> TagInformationPtr;

}}}}}
