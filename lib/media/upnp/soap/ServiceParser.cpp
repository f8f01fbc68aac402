/*
 * Walks a service description with a pull reader and fills a Service in two passes. The first goes
 * down the tree through nested forEachChild calls and adds variables and actions as they are met,
 * while arguments wait in m_Pending. The second, linkArguments, ties those to variables by name,
 * because an action may name a variable that the document declares later. Each read method starts
 * with its element's opening tag current and leaves the reader just past the closing tag; the
 * loops rely on this to advance.
 */
#include "lib/media/upnp/soap/ServiceParser.h"

#include <memory>

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/Variable.h"
#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using qrn::common::logging::LogLevel;
using xml::BaseReader;
using xml::NamespaceReader;

namespace {

const std::string kNs = "urn:schemas-upnp-org:service-1-0";

// Gives the full name to compare with, such as urn:schemas-upnp-org:service-1-0#scpd, so an
// element with the same local name in another namespace does not match.
std::string qualified(const char* local) { return kNs + "#" + local; }

// The end of the document counts as an end too, so a loop over children also stops when no closing
// tag is left to find.
bool atEnd(const NamespaceReader& reader)
{
    return reader.getType() == BaseReader::ClosingTag || reader.getType() == BaseReader::EndOfDocument;
}

// The text of the element at the current opening tag; moves past it.
std::string elementText(NamespaceReader& reader)
{
    reader.next();
    std::string text = reader.readText();
    // Without this step the caller's loop would take the child's closing tag for the end of the
    // parent.
    reader.next();
    return text;
}

// Calls `onChild` for each child opening tag of the element whose opening
// tag is current; it returns false to have the child skipped. Moves past the
// element.
template <typename F>
void forEachChild(NamespaceReader& reader, F onChild)
{
    reader.next();
    while (!atEnd(reader)) {
        // Whatever is not an opening tag, attributes included, is skipped without asking onChild.
        // A callback that returns true must have moved past its child, or the same tag would be
        // offered again without end.
        if (reader.getType() != BaseReader::OpeningTag || !onChild()) {
            reader.skip();
        }
    }
    reader.next();
}

}

ServiceParser::ServiceParser(const std::string& serviceType, const std::string& serviceId, FunctionFactory* pFactory)
    : m_ServiceType(serviceType), m_ServiceId(serviceId), m_pFactory(pFactory), m_Logger("qrn.upnp.ServiceParser")
{
}

Service* ServiceParser::parse(qrn::common::types::BufferDescriptor<const char> document)
{
    std::unique_ptr<Service> service(new Service(m_ServiceType, m_ServiceId));
    m_Pending.clear();
    try {
        NamespaceReader reader(document);
        // Presets the default namespace, so that elements without a prefix match the qualified
        // names even if the document declares no namespace.
        reader.declareNamespace("", kNs);
        reader.next();
        while (reader.getType() != BaseReader::EndOfDocument) {
            if (reader.isOpeningTag(qualified("scpd"))) {
                readScpd(reader, *service);
            } else {
                reader.skip();
            }
        }
        linkArguments(*service);
    } catch (...) {
        // The entries point to functions added to the service that is destroyed as the exception
        // leaves, so none may stay behind for the next parse.
        m_Pending.clear();
        throw;
    }
    return service.release();
}

// Takes the action list and the state table in whichever order they come. True tells forEachChild
// that the nested loop has already passed the child; false leaves the skipping to it.
void ServiceParser::readScpd(NamespaceReader& reader, Service& service)
{
    forEachChild(reader, [&]() {
        if (reader.isOpeningTag(qualified("actionList"))) {
            forEachChild(reader, [&]() {
                if (!reader.isOpeningTag(qualified("action"))) {
                    return false;
                }
                readAction(reader, service);
                return true;
            });
            return true;
        }
        if (reader.isOpeningTag(qualified("serviceStateTable"))) {
            forEachChild(reader, [&]() {
                if (!reader.isOpeningTag(qualified("stateVariable"))) {
                    return false;
                }
                readStateVariable(reader, service);
                return true;
            });
            return true;
        }
        return false;
    });
}

// Has its own loop because sendEvents may be an attribute of the element itself, which
// forEachChild would skip unseen.
void ServiceParser::readStateVariable(NamespaceReader& reader, Service& service)
{
    std::unique_ptr<Variable> variable(new Variable(std::string(), std::string(), false));
    reader.next();
    while (!atEnd(reader)) {
        if (reader.isAttribute("sendEvents")) {
            // Any text but "yes", such as "1" or "YES", turns eventing off. If both the attribute
            // and a sendEventsAttribute child are present, the one read last wins.
            variable->setSendEvents(reader.getValue() == "yes");
            reader.next();
        } else if (reader.isOpeningTag(qualified("sendEventsAttribute"))) {
            variable->setSendEvents(elementText(reader) == "yes");
        } else if (reader.isOpeningTag(qualified("name"))) {
            variable->setName(elementText(reader));
        } else if (reader.isOpeningTag(qualified("dataType"))) {
            variable->setDataType(elementText(reader));
        } else if (reader.isOpeningTag(qualified("allowedValueList"))) {
            readAllowedValues(reader, *variable);
        } else if (reader.isOpeningTag(qualified("allowedValueRange"))) {
            readAllowedRange(reader, *variable);
        } else {
            reader.skip();
        }
    }
    reader.next();
    const std::string name = variable->getName();
    // Checked only now because the children may come in any order. A rejected variable is freed by
    // its unique_ptr, and among duplicates the first one stays.
    if (name.empty() || variable->getDataType().empty()) {
        m_Logger << LogLevel::WARNING << "variable missing name and/or type";
    } else if (service.findVariable(name) != nullptr) {
        m_Logger << LogLevel::WARNING << "duplicate variable: " << name;
    } else {
        m_Logger << LogLevel::ROUTINE << "adding variable: " << name;
        service.addNewVariable(variable.release());
    }
}

void ServiceParser::readAllowedValues(NamespaceReader& reader, Variable& variable)
{
    forEachChild(reader, [&]() {
        if (!reader.isOpeningTag(qualified("allowedValue"))) {
            return false;
        }
        variable.addAllowedValue(elementText(reader));
        return true;
    });
}

void ServiceParser::readAllowedRange(NamespaceReader& reader, Variable& variable)
{
    forEachChild(reader, [&]() {
        // The setter is chosen before the text is read, since elementText moves the reader off the
        // tag that tells the three apart.
        void (Variable::*setter)(int32_t) = nullptr;
        if (reader.isOpeningTag(qualified("minimum"))) {
            setter = &Variable::setMinimum;
        } else if (reader.isOpeningTag(qualified("maximum"))) {
            setter = &Variable::setMaximum;
        } else if (reader.isOpeningTag(qualified("step"))) {
            setter = &Variable::setStep;
        } else {
            return false;
        }
        int32_t number = 0;
        // A text that parseSigned refuses leaves this part of the range unset, and the other parts
        // are still read.
        if (parseSigned(elementText(reader), number, 10)) {
            (variable.*setter)(number);
        }
        return true;
    });
}

void ServiceParser::readAction(NamespaceReader& reader, Service& service)
{
    std::string name;
    // Kept local until the action is accepted: a nameless or repeated action then takes its
    // arguments with it, and none reaches m_Pending without a function.
    std::vector<PendingArgument> arguments;
    forEachChild(reader, [&]() {
        if (reader.isOpeningTag(qualified("name"))) {
            name = elementText(reader);
            return true;
        }
        if (reader.isOpeningTag(qualified("argumentList"))) {
            readArgumentList(reader, arguments);
            return true;
        }
        return false;
    });
    if (name.empty()) {
        m_Logger << LogLevel::WARNING << "action missing name";
        return;
    }
    if (service.findFunction(name) != nullptr) {
        m_Logger << LogLevel::WARNING << "duplicate action: " << name;
        return;
    }
    m_Logger << LogLevel::ROUTINE << "adding action: " << name;
    Function* function = service.addNewFunction(m_pFactory->create(name));
    for (PendingArgument& argument : arguments) {
        argument.m_pFunction = function;
        m_Pending.push_back(argument);
    }
}

void ServiceParser::readArgumentList(NamespaceReader& reader, std::vector<PendingArgument>& arguments)
{
    forEachChild(reader, [&]() {
        if (!reader.isOpeningTag(qualified("argument"))) {
            return false;
        }
        readArgument(reader, arguments);
        return true;
    });
}

void ServiceParser::readArgument(NamespaceReader& reader, std::vector<PendingArgument>& arguments)
{
    PendingArgument argument{nullptr, std::string(), std::string(), Function::In};
    bool retval = false;
    forEachChild(reader, [&]() {
        if (reader.isOpeningTag(qualified("retval"))) {
            reader.skip();
            retval = true;
        } else if (reader.isOpeningTag(qualified("name"))) {
            argument.name = elementText(reader);
        } else if (reader.isOpeningTag(qualified("direction"))) {
            std::string text = elementText(reader);
            if (text == "in") {
                argument.direction = Function::In;
            } else if (text == "out") {
                argument.direction = Function::Out;
            } else {
                m_Logger << LogLevel::WARNING << "invalid direction: " << text;
            }
        } else if (reader.isOpeningTag(qualified("relatedStateVariable"))) {
            argument.relatedStateVariable = elementText(reader);
        } else {
            return false;
        }
        return true;
    });
    // Applied after all children, because retval may stand before direction: with retval first and
    // "out" second, setting it at once would end as Out instead of OutRetval. The warning also
    // appears when no direction was given, as the starting value is In; the argument becomes the
    // return value all the same.
    if (retval) {
        if (argument.direction == Function::In) {
            m_Logger << LogLevel::WARNING << "argument " << argument.name << " cannot be input and return value";
        }
        argument.direction = Function::OutRetval;
    }
    if (argument.name.empty() || argument.relatedStateVariable.empty()) {
        m_Logger << LogLevel::WARNING << "argument missing name and/or type";
        return;
    }
    arguments.push_back(argument);
    m_Logger << LogLevel::ROUTINE << "adding argument: " << argument.name;
}

// Adds the arguments in document order, the order in which m_Pending was filled. An argument whose
// variable is not in the service is left out, while its action keeps the others.
void ServiceParser::linkArguments(Service& service)
{
    for (const PendingArgument& p : m_Pending) {
        QRN_ASSERT_FATAL(p.m_pFunction != NULL);
        Variable* variable = service.findVariable(p.relatedStateVariable);
        if (variable == nullptr) {
            m_Logger << LogLevel::WARNING << "invalid type " << p.relatedStateVariable << " for argument " << p.name;
            continue;
        }
        p.m_pFunction->addArgument(p.name, variable, p.direction);
    }
    m_Pending.clear();
}

}}}}
