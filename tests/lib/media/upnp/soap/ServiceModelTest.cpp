/*
 * Pins down the service model without any network: what a state variable reports when its value
 * changes, the exact XML a service writes about itself, and how an invocation stores argument
 * values. Variables supply the types, functions list arguments that point at variables, and an
 * invocation holds a value for each argument of its function. Lookups by name respect letter case.
 */
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"

#include <sstream>
#include <gtest/gtest.h>

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

class CountingObserver : public VariableObserver {
public:
    std::string getVariableName() override { return "LastChange"; }
    std::string getEventValue(bool) override { return std::string(); }
    // The observed variable locks this mutex, and variableChanged calls back into getValue, so it
    // must allow the same thread to lock it twice.
    qrn::common::system::Mutex& getMutex() override { return m_Mutex; }
    void variableChanged(Variable& variable) override
    {
        ++calls;
        seen = variable.getValue();   // the same thread locks again
    }
    int calls = 0;
    std::string seen;
    qrn::common::system::Mutex m_Mutex;
};

TEST(SoapServiceModelTest, VariableValuesFlagsAndObserver)
{
    Variable variable("Volume", "ui2", false);
    // A new variable is already empty, so setting an empty string is no change and leaves the flag
    // down.
    variable.setValue("");
    EXPECT_FALSE(variable.testAndClearChanged());
    variable.setValue("5");
    EXPECT_TRUE(variable.testAndClearChanged());
    EXPECT_FALSE(variable.testAndClearChanged());

    CountingObserver observer;
    variable.setObserver(&observer);
    variable.setValue("5");
    EXPECT_EQ(0, observer.calls);
    variable.setValue("6");
    EXPECT_EQ(1, observer.calls);
    EXPECT_EQ("6", observer.seen);
    // Both observers are destroyed before the variable, so each is detached while it still exists.
    variable.setObserver(nullptr);
    CountingObserver other;
    variable.setObserver(&other);
    variable.setObserver(nullptr);

    // 77 shows that a missing maximum leaves the output untouched instead of writing zero.
    int32_t value = 77;
    EXPECT_FALSE(variable.getMaximum(value));
    EXPECT_EQ(77, value);
    variable.setMaximum(50);
    EXPECT_TRUE(variable.getMaximum(value));
    EXPECT_EQ(50, value);

    // A variable that only types arguments is told by the A_ARG_TYPE_ prefix; A_ alone is not
    // enough.
    EXPECT_TRUE(Variable("Volume", "ui2", false).isRealStateVariable());
    EXPECT_TRUE(Variable("A_", "string", false).isRealStateVariable());
    EXPECT_FALSE(Variable("A_ARG_TYPE_InstanceID", "ui4", false).isRealStateVariable());
}

TEST(SoapServiceModelTest, DescriptionTextOfAServiceIsExact)
{
    // Even with no entries, both lists are written with an opening and a closing tag.
    Service empty("urn:x:service:Empty:1", "urn:x:serviceId:Empty");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
              " <specVersion>\n  <major>1</major>\n  <minor>0</minor>\n </specVersion>\n"
              " <actionList>\n </actionList>\n <serviceStateTable>\n </serviceStateTable>\n</scpd>\n",
              empty.getDescription());

    Service service("urn:x:service:Test:1", "urn:x:serviceId:Test");
    Variable* volume = service.addNewVariable(new Variable("Volume", "ui2", true));
    volume->setMinimum(-3);
    volume->setMaximum(100);
    volume->setStep(1);
    Variable* list = service.addNewVariable(new Variable("A&B", "string", false));
    list->addAllowedValue("a<b");
    // Each call returns the function, so arguments chain, and they are described in the order
    // added. Direction 5 matches no named direction; the description then leaves the direction
    // element out but keeps the argument.
    service.addNewFunction(new NullFunction("GetVolume"))
        ->addArgument("InstanceID", list, Function::In)
        ->addArgument("CurrentVolume", volume, Function::OutRetval)
        ->addArgument("Other", volume, Function::Out)
        ->addArgument("Odd", volume, 5);
    service.addNewFunction(new NullFunction("Ping"));
    service.addNewFunction(new NullFunction("Secret"));
    // A hidden function can still be found by name and is only left out of the description; a null
    // result means that no function has that name.
    ASSERT_NE(nullptr, service.setFunctionHidden("Secret", true));
    EXPECT_EQ(nullptr, service.setFunctionHidden("secret", true));
    EXPECT_NE(nullptr, service.findFunction("Secret"));
    EXPECT_EQ(nullptr, service.findVariable("volume"));

    const std::string text = service.getDescription();
    // OutRetval adds an empty retval element after the direction, and Ping, having no arguments,
    // gets no argumentList at all.
    const std::string action = "  <action>\n   <name>GetVolume</name>\n   <argumentList>\n"
                               "    <argument>\n     <name>InstanceID</name>\n     <direction>in</direction>\n"
                               "     <relatedStateVariable>A&amp;B</relatedStateVariable>\n    </argument>\n"
                               "    <argument>\n     <name>CurrentVolume</name>\n     <direction>out</direction>\n"
                               "     <retval />\n     <relatedStateVariable>Volume</relatedStateVariable>\n"
                               "    </argument>\n"
                               "    <argument>\n     <name>Other</name>\n     <direction>out</direction>\n"
                               "     <relatedStateVariable>Volume</relatedStateVariable>\n    </argument>\n"
                               "    <argument>\n     <name>Odd</name>\n"
                               "     <relatedStateVariable>Volume</relatedStateVariable>\n    </argument>\n"
                               "   </argumentList>\n  </action>\n"
                               "  <action>\n   <name>Ping</name>\n  </action>\n";
    EXPECT_NE(std::string::npos, text.find(action)) << text;
    EXPECT_EQ(std::string::npos, text.find("Secret"));
    // The spaces before the closing tags are part of the expected text, so a change in indentation
    // fails here too.
    EXPECT_NE(std::string::npos,
              text.find("  <stateVariable sendEvents=\"yes\">\n   <name>Volume</name>\n   <dataType>ui2</dataType>\n"
                        "   <allowedValueRange>\n    <minimum>-3    </minimum>    <maximum>100    </maximum>"
                        "    <step>1    </step>   </allowedValueRange>\n  </stateVariable>\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("   <name>A&amp;B</name>\n   <dataType>string</dataType>\n   <allowedValueList>\n"
                        "    <allowedValue>a&lt;b</allowedValue>\n   </allowedValueList>\n"));
}

TEST(SoapServiceModelTest, InvocationValuesByIndexAndName)
{
    Variable defaulted("A_ARG_TYPE_Channel", "string", false);
    defaulted.setDefaultValue("Master");
    Variable plain("Volume", "ui2", false);
    NullFunction action("SetVolume");
    // The order of adding sets the indexes: Channel 0, DesiredVolume 1, Result 2.
    action.addArgument("Channel", &defaulted, Function::In)
        ->addArgument("DesiredVolume", &plain, Function::In)
        ->addArgument("Result", &plain, Function::Out);
    Invocation invocation(action);
    // A new invocation starts from the variable's default, or from an empty string without one.
    EXPECT_EQ("Master", invocation.get(0));
    EXPECT_EQ("", invocation.get(1));
    // Index 3 is one past the last argument and is refused with false.
    EXPECT_FALSE(invocation.set(3, "x"));
    // Values are kept raw and escaped only when written, so Result below still reads back with a
    // bare ampersand.
    EXPECT_TRUE(invocation.setByName("DesiredVolume", "a<b&c"));
    EXPECT_FALSE(invocation.setByName("desiredvolume", "1"));
    invocation.set(2, "r&");
    std::ostringstream in, out;
    invocation.writeInArguments(in);
    invocation.writeOutArguments(out);
    EXPECT_EQ("   <Channel>Master</Channel>\n   <DesiredVolume>a&lt;b&amp;c</DesiredVolume>\n", in.str());
    EXPECT_EQ("   <Result>r&amp;</Result>\n", out.str());

    action.invoke(invocation);   // a NullFunction changes nothing
    EXPECT_EQ("r&", invocation.getByName("Result"));
}

}
}}}}
