//===- Mutex.cpp - The module's recursive mutex ---------------------------===//

#include "Mutex.h"

#include "osdep/OsMutex.h"

namespace ka {
namespace tov {

Mutex::Mutex() : m_os(new osdep::OsMutex) {}

Mutex::Mutex(bool /*recursive*/) : Mutex() {}

Mutex::~Mutex() = default;

bool Mutex::lock() {
    return m_os->lock();
}

bool Mutex::tryLock() {
    return m_os->tryLock();
}

void Mutex::unlock() {
    m_os->unlock();
}

bool Mutex::isLockedByCaller() const {
    return m_os->isLockedByCaller();
}

} // namespace tov
} // namespace ka
