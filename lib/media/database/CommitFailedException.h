// What Connection::commitTransaction throws when COMMIT fails: the fixed
// text "Commit failed, issued Rollback." as a standard runtime error, with
// the SQLite error that made the COMMIT fail kept as the cause, so that
// whoever ends the work can name it.
#pragma once

#include <stdexcept>
#include <string>

namespace qrn { namespace media { namespace database {

class CommitFailedException : public std::runtime_error {
public:
    explicit CommitFailedException(const std::string& cause)
        : std::runtime_error("Commit failed, issued Rollback."), m_Cause(cause)
    {
    }
    const std::string& getCause() const { return m_Cause; }

private:
    std::string m_Cause;
};

}}}
