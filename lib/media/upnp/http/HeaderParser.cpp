/*
 * Turns head bytes into handleHeader() calls with a state machine that consume() drives byte by
 * byte, keeping the unfinished line in members so that it may span several calls.
 */
#include "lib/media/upnp/http/HeaderParser.h"

namespace qrn { namespace media { namespace upnp { namespace http {

HeaderParser::HeaderParser(HeaderConsumer& consumer) : m_Consumer(consumer), m_State(ReadName) {}

void HeaderParser::clearLine()
{
    m_Name.clear();
    m_Value.clear();
    m_State = ReadName;
}

bool HeaderParser::consumeByte(char c)
{
    switch (m_State) {
    case ReadName:
        if (c == '\r') {
            break;
        }
        if (c == '\n') {
            if (m_Name.empty()) {
                m_State = Finished;
                return true;
            }
            clearLine();    // a line without a colon
        } else if (c == ':') {
            m_State = m_Name.empty() ? SkipLine : ReadValue;
        } else if (c == ' ') {
            m_State = SkipLine;    // blank in the name or a folded continuation
        } else {
            m_Name += c;
        }
        break;
    case ReadValue:
        if (c == '\r') {
            break;
        }
        if (c == '\n') {
            m_Consumer.handleHeader(m_Name, m_Value);
            clearLine();
        } else if (c != ' ' || !m_Value.empty()) {
            // Only leading blanks go: "X:  a b " yields "a b ", with its trailing blank.
            m_Value += c;
        }
        break;
    case SkipLine:
        if (c == '\n') {
            // Also drops the part of a name read before the blank, which would otherwise run into
            // the next line's name.
            clearLine();
        }
        break;
    case Finished:
        break;
    }
    return false;
}

bool HeaderParser::consume(ConstCharView& data)
{
    // After the end the view stays untouched, so body bytes are never taken for headers.
    if (m_State == Finished) {
        return true;
    }
    while (!data.isEmpty()) {
        char c = data[0];
        data.advance(1);
        if (consumeByte(c)) {
            return true;
        }
    }
    return false;
}

}}}}
