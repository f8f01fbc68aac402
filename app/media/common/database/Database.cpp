#include "app/media/common/database/Database.h"

#include "app/media/common/FSSortPredicate.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

std::string Database::makeName(const std::string& identifier, const std::string& language, uint64_t stamp)
{
    std::string name = identifier + language;
    if (stamp != 0) {
        name += std::to_string(stamp);
    }
    return name;
}

int Database::sqliteCompare(void* context, int length1, const void* text1, int length2, const void* text2)
{
    FSSortPredicate* predicate = static_cast<FSSortPredicate*>(context);
    const std::string a(static_cast<const char*>(text1), static_cast<size_t>(length1));
    const std::string b(static_cast<const char*>(text2), static_cast<size_t>(length2));
    return predicate->compare(a, b);
}

qrn::media::database::DatabaseCallbacks Database::makeCallbacks(FSSortPredicate& predicate)
{
    qrn::media::database::DatabaseCallbacks callbacks;
    callbacks.m_Compare = &Database::sqliteCompare;
    callbacks.m_CompareContext = &predicate;
    return callbacks;
}

}}}}}
