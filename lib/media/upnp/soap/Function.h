// One action of a service: its name and argument list (name, related state
// variable, direction), and invoke, which a concrete action implements. The
// unit's services derive their actions from it; NullFunction only describes
// an action (remote services, client stubs), and a FunctionFactory makes the
// actions that the description parser reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Invocation;
class Variable;

class Function : private qrn::common::props::Uncopyable {
public:
    // Directions: in, out and return value, out.
    static constexpr int32_t In = 0;
    static constexpr int32_t OutRetval = 1;
    static constexpr int32_t Out = 2;

    struct Argument {
        std::string name;
        Variable* relatedStateVariable;
        int32_t direction;
    };

    explicit Function(const std::string& name) : m_Name(name) {}
    virtual ~Function() {}

    // Throws Fault on failure; runs on the HTTP server thread.
    virtual void invoke(Invocation& invocation) = 0;

    // Stores the argument as given and returns this function, for chaining.
    Function* addArgument(const std::string& name, Variable* relatedStateVariable, int32_t direction);
    uint32_t getArgumentCount() const { return static_cast<uint32_t>(m_Arguments.size()); }
    bool getArgument(uint32_t index, std::string& name, Variable*& relatedStateVariable, int32_t& direction) const;
    const std::vector<Argument>& getArguments() const { return m_Arguments; }

    const std::string& getName() const { return m_Name; }
    bool isHidden() const { return m_Hidden; }
    void setHidden(bool hidden) { m_Hidden = hidden; }

    // The action element of the service description; empty if hidden.
    std::string getDescription() const;

private:
    std::string m_Name;
    bool m_Hidden = false;
    std::vector<Argument> m_Arguments;
};

class NullFunction : public Function {
public:
    explicit NullFunction(const std::string& name) : Function(name) {}
    explicit NullFunction(const char* name) : Function(std::string(name)) {}
    void invoke(Invocation&) override {}
};

class FunctionFactory {
public:
    virtual ~FunctionFactory() {}
    // A new action of that name without arguments, owned by the caller.
    virtual Function* create(const std::string& name) = 0;
};

class NullFunctionFactory : public FunctionFactory {
public:
    Function* create(const std::string& name) override { return new NullFunction(name); }
};

}}}}
