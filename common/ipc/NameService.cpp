#include "common/ipc/NameService.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

NameService& NameService::instance()
{
    static NameService* s = new NameService;
    return *s;
}

void NameService::publish(const std::string&) {}

void NameService::withdraw(const std::string&) {}

Object* NameService::open(const std::string&)
{
    return nullptr;
}

}}}}
