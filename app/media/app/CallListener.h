// Lets a tool or a test follow the calls that reach one of the application's
// objects: the object names each call ("name" or "name(arg, arg)") to the
// listener installed on it. Nothing is kept here; without a listener (the
// media process installs none) a call costs one pointer test. Any thread may
// call; the listener must stay alive while it is installed.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>

namespace qrn { namespace halden2 { namespace media { namespace app {

class CallListener {
public:
    virtual ~CallListener() = default;
    virtual void called(const std::string& call) = 0;
};

class ObservedCalls {
public:
    void setCallListener(CallListener* listener) { m_CallListener.store(listener); }

protected:
    template <typename... Args>
    void notifyCall(const char* name, const Args&... args) const
    {
        CallListener* listener = m_CallListener.load();
        if (listener == nullptr) {
            return;
        }
        std::string text = name;
        if (sizeof...(args) > 0) {
            std::string separator = "(";
            int unused[] = {0, (text += separator + argumentText(args), separator = ", ", 0)...};
            static_cast<void>(unused);
            text += ")";
        }
        listener->called(text);
    }

private:
    static std::string argumentText(const std::string& text) { return text; }
    static std::string argumentText(const char* text) { return text; }
    template <typename T, typename = typename std::enable_if<std::is_arithmetic<T>::value>::type>
    static std::string argumentText(T value)
    {
        return std::to_string(value);
    }

    std::atomic<CallListener*> m_CallListener{nullptr};
};

}}}}
