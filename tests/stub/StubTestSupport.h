//===- StubTestSupport.h - Helpers shared by the stub's tests ----*- C++ -*-===//
#ifndef VOK_TESTS_STUBTESTSUPPORT_H
#define VOK_TESTS_STUBTESTSUPPORT_H

#include "Recorder.h"
#include "vok.h"

#include <cstdint>
#include <string>
#include <vector>

/// Points the host loader at one of the fixture roots (main, blocking,
/// reentrant, lackN, empty). Call before anything is loaded.
void useTargetRoot(const char* name);

/// A record as a caller builds it, with a server name when name is not null.
StorageRequest makeRequest(std::uint32_t size, std::uint32_t mask, std::int32_t arg1,
                           std::int32_t arg2, const char16_t* name);

/// The calls the fixture module reported, in order.
std::vector<RecordedCall> callsTo(const std::string& module);

#endif // VOK_TESTS_STUBTESTSUPPORT_H
