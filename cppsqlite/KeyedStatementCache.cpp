/*
 * Keeps keys and statements in two parallel vectors, where equal positions belong together, and
 * searches from the back so that the newest duplicate wins.
 */
#include "cppsqlite/KeyedStatementCache.h"

namespace qrn { namespace cppsqlite {

KeyedStatementCache::~KeyedStatementCache()
{
    for (Statement* statement : m_Statements) {
        delete statement;
    }
}

uint32_t KeyedStatementCache::indexOf(int32_t key) const
{
    for (size_t i = m_Keys.size(); i > 0; --i) {
        if (m_Keys[i - 1] == key) {
            return static_cast<uint32_t>(i - 1);
        }
    }
    return NOT_FOUND;
}

Statement* KeyedStatementCache::get(int32_t key) const
{
    uint32_t index = indexOf(key);
    return index == NOT_FOUND ? nullptr : m_Statements[index];
}

void KeyedStatementCache::add(int32_t key, Statement* statement)
{
    try {
        m_Keys.push_back(key);
        m_Statements.push_back(statement);
    } catch (...) {
        // Ownership passes in even on failure. If the second push throws, the sizes are, say, 4
        // and 3, and the extra key is removed to keep the vectors aligned.
        if (m_Keys.size() > m_Statements.size()) {
            m_Keys.pop_back();
        }
        delete statement;
        throw;
    }
}

void KeyedStatementCache::put(int32_t key, Statement* statement)
{
    uint32_t index = indexOf(key);
    if (index == NOT_FOUND) {
        add(key, statement);
        return;
    }
    delete m_Statements[index];
    m_Statements[index] = statement;
}

}}
