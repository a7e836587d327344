//===- StubTestSupport.h - Helpers shared by the stub's tests ----*- C++ -*-===//
#ifndef VOK_TESTS_STUBTESTSUPPORT_H
#define VOK_TESTS_STUBTESTSUPPORT_H

#include "Recorder.h"
#include "vok.h"

#include <cstdint>
#include <string>
#include <vector>

/// True in a run against the fixtures' target forms (VOK_TEST_FORM=target,
/// which the ppc-dkm build's ctest entries "TargetForm.*" set): the fixture
/// roots then hold relocatable objects that the emulated target loader
/// places, and the stub module is its target form.
bool targetFormRun();

/// Points the host loader at one of the fixture roots (main, blocking,
/// reentrant, lackN, empty), in the form of this run. Call before anything
/// is loaded.
void useTargetRoot(const char* name);

/// Skips a test that shows something of the shared form alone, in a run
/// against the target form, with why in the test's output.
#define VOK_SHARED_FORM_ONLY(why)                                                                  \
    do {                                                                                           \
        if (targetFormRun())                                                                       \
            GTEST_SKIP() << "shared form only: " << why;                                           \
    } while (0)

/// A record as a caller builds it, with a server name when name is not null.
StorageRequest makeRequest(std::uint32_t size, std::uint32_t mask, std::int32_t arg1,
                           std::int32_t arg2, const char16_t* name);

/// The calls the fixture module reported, in order.
std::vector<RecordedCall> callsTo(const std::string& module);

#endif // VOK_TESTS_STUBTESTSUPPORT_H
