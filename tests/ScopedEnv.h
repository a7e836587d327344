//===- ScopedEnv.h - An environment variable for the length of a test -----===//
//
// Sets (or, for a null value, unsets) an environment variable and puts back
// what it was when the scope ends. Not for use while other threads read the
// environment.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_SCOPED_ENV_H
#define VOK_TESTS_SCOPED_ENV_H

#include <cstdlib>
#include <string>

namespace vok_test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_had ? m_old.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    /// Sets the variable to value (null: unsets it) until the scope ends.
    void set(const char* value) {
        if (value == nullptr)
            unsetenv(m_name);
        else
            setenv(m_name, value, 1);
    }

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};

} // namespace vok_test

#endif // VOK_TESTS_SCOPED_ENV_H
