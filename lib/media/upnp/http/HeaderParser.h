// Push parser of the header lines of one message, after its start line: each
// complete "name: value" line becomes one HeaderConsumer::handleHeader call;
// malformed lines and folded continuation lines are dropped. It stops right
// after the blank line that ends the head and leaves the body in the view,
// and gives the same result however the bytes are split.
#pragma once

#include <string>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/http/HeaderConsumer.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class HeaderParser {
public:
    explicit HeaderParser(HeaderConsumer& consumer);

    // Consumes bytes until the head ends or the view is empty; true once the
    // blank line has been read.
    bool consume(ConstCharView& data);
    bool isFinished() const { return m_State == Finished; }

private:
    enum State { ReadName = 0, ReadValue = 1, SkipLine = 2, Finished = 3 };
    // One byte; true when the head has just ended.
    bool consumeByte(char c);
    void clearLine();

    HeaderConsumer& m_Consumer;
    State m_State;
    std::string m_Name;
    std::string m_Value;
};

}}}}
