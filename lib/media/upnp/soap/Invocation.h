// One call of an action: a value text per argument of the action, in its
// argument order, in- and out-arguments alike. The SOAP client writes the
// in-arguments into its request and stores the answer's out-arguments; the
// SOAP server does the reverse; stubs and actions use the values by index.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qrn { namespace media { namespace upnp { namespace soap {

class Function;

class Invocation {
public:
    // Each value starts as its related variable's default value.
    explicit Invocation(const Function& action);

    const Function& getAction() const { return *m_pAction; }
    size_t getValueCount() const { return m_Values.size(); }

    std::string& get(uint32_t index);
    bool set(uint32_t index, const std::string& value);
    bool findIndex(const std::string& name, uint32_t& index) const;
    std::string& getByName(const std::string& name);
    bool setByName(const std::string& name, const std::string& value);

    // The argument elements of a SOAP body: in-arguments, or out-arguments.
    void writeInArguments(std::ostream& out) const;
    void writeOutArguments(std::ostream& out) const;

private:
    void writeArguments(std::ostream& out, bool outArguments) const;

    const Function* m_pAction;
    std::vector<std::string> m_Values;
};

}}}}
