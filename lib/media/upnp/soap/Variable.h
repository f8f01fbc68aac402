// One state variable of a service: name, data type, allowed values or range,
// the evented flag, and a current value guarded by a lock with a changed flag
// and at most one observer (the LastChange machinery). The unit's services
// keep their state in them, the description parser fills them from remote
// descriptions, and the client stubs use them as argument types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Variable;

// Watches variables whose values it reports together; its mutex guards the
// values of every variable it watches.
class VariableObserver {
public:
    virtual ~VariableObserver() {}
    virtual std::string getVariableName() = 0;
    virtual std::string getEventValue(bool complete) = 0;
    virtual qrn::common::system::Mutex& getMutex() = 0;
    // Called with getMutex() held, after the value changed.
    virtual void variableChanged(Variable& variable) = 0;
};

class Variable : private qrn::common::props::Uncopyable {
public:
    Variable(const std::string& name, const std::string& dataType, bool sendEvents);
    Variable(const char* name, const char* dataType, bool sendEvents);

    void setName(const std::string& name) { m_Name = name; }
    void setDataType(const std::string& dataType) { m_DataType = dataType; }
    void setSendEvents(bool sendEvents) { m_SendEvents = sendEvents; }
    void setDefaultValue(const std::string& value) { m_DefaultValue = value; }
    void setHidden(bool hidden) { m_Hidden = hidden; }
    void addAllowedValue(const std::string& value) { m_AllowedValues.push_back(value); }
    void setMinimum(int32_t value) { m_Minimum = value; m_HasMinimum = true; }
    void setMaximum(int32_t value) { m_Maximum = value; m_HasMaximum = true; }
    void setStep(int32_t value) { m_Step = value; m_HasStep = true; }
    // False, and `value` untouched, when that part of the range is not set.
    bool getMinimum(int32_t& value) const;
    bool getMaximum(int32_t& value) const;
    bool getStep(int32_t& value) const;

    const std::string& getName() const { return m_Name; }
    const std::string& getDataType() const { return m_DataType; }
    bool getSendEvents() const { return m_SendEvents; }
    bool isHidden() const { return m_Hidden; }
    const std::string& getDefaultValue() const { return m_DefaultValue; }
    const std::vector<std::string>& getAllowedValues() const { return m_AllowedValues; }

    std::string getValue();
    // Stores a different text, sets the changed flag and tells the observer.
    void setValue(const std::string& value);
    bool testAndClearChanged();
    void setObserver(VariableObserver* pObserver);

    // False for the argument-type variables ("A_..." names).
    bool isRealStateVariable() const;
    // The stateVariable element of the service description; empty if hidden.
    std::string getDescription() const;

private:
    qrn::common::system::Mutex& lockOf();

    std::string m_Name;
    std::string m_DataType;
    std::string m_DefaultValue;
    std::vector<std::string> m_AllowedValues;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 100;
    int32_t m_Step = 1;
    bool m_HasMinimum = false;
    bool m_HasMaximum = false;
    bool m_HasStep = false;
    bool m_SendEvents;
    bool m_Hidden = false;
    bool m_Changed = false;
    std::string m_Value;
    VariableObserver* m_pObserver = nullptr;
};

}}}}
