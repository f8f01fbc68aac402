// The code pages a converter can be made for. The numbers are fixed: they
// travel between modules and select the ICU converter names of the factory.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace i18n { namespace converter {

enum CodePage : uint32_t {
    cp_UsAscii = 0,
    cp_Big5Hkscs = 1,
    cp_Windows1250 = 2,
    cp_EucJp = 3,
    cp_EucKr = 4,
    cp_Gb18030 = 5,
    cp_Gb2312 = 6,
    cp_Gbk = 7,
    cp_Big5 = 8,
    cp_Big5Taiwan = 9,
    cp_Iso8859_2 = 10,
    cp_Iso8859_3 = 11,
    cp_Iso8859_4 = 12,
    cp_Iso8859_5 = 13,
    cp_Iso8859_6 = 14,
    cp_Iso8859_7 = 15,
    cp_Iso8859_8 = 16,
    cp_Iso8859_9 = 17,
    cp_Iso8859_10 = 18,
    cp_Iso8859_11 = 19,
    cp_Iso8859_13 = 20,
    cp_Iso8859_14 = 21,
    cp_Iso8859_15 = 22,
    cp_ShiftJis = 23,
    cp_Windows932 = 24,
    cp_Ibm943 = 25,
    cp_Windows1254 = 26,
    cp_Utf8 = 27,
    cp_Count = 28
};

}}}}
