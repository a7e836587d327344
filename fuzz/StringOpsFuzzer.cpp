//===- fuzz/StringOpsFuzzer.cpp - Random edit sequences on the three strings ===//
//
// The input is a program: each step picks an operation, a target and a
// source string out of three (the source may be the target itself), its
// numbers and characters, and how many of the allocations from there on
// fail through the memory helpers' seam (none, the next one, the next two,
// all). The same program runs on WideString, AnsiString and AsciiString,
// each beside a std::basic_string of its character type and the capacity
// the storage rules predict:
//
//   exact   new strings (constructors, substr, operator+, assign): capacity
//           is the length; any failed allocation raises and changes nothing
//   fit     operator=, erase, replace, shrinking resize, for new length n:
//           the block stays when n <= capacity <= 2n, else becomes exactly n
//   growth  append, +=, lengthening resize, for new length n: the block
//           stays while n fits, else becomes 2n, or n when the doubled
//           request fails; when that fails too, nothing changes
//
// A fit that fails raises std::bad_alloc: the string is unchanged, except
// after erase and a shrinking replace, which have moved the tail already
// and keep their edited value in the old block. A position beyond the
// length raises OutOfRange2 and changes nothing. After every step each
// string's content, exact capacity and terminator are checked.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "FuzzCheck.h"
#include "Memory.h"
#include "StringBase.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#ifndef KA_TOV_ALLOC_FAULT_INJECTION
#error "fuzz_string_ops needs the allocation seam (VOK_ALLOC_FAULT_INJECTION=ON)"
#endif

namespace {

using ka::tov::AllocationFailure;
using ka::tov::exception::OutOfRange2;

/// Strings longer than this are not grown further, so that a program stays fast.
constexpr std::uint32_t kLongest = 4096;

constexpr std::uint32_t kNpos = 0xFFFFFFFFu;

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool done() const { return m_At >= m_Size; }
    std::uint8_t byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    /// A count: mostly small, sometimes npos.
    std::uint32_t count() {
        const std::uint8_t b = byte();
        return b == 0xFF ? kNpos : b % 24;
    }
    /// A position up to one beyond length (out of range).
    std::uint32_t position(std::uint32_t length) { return byte() % (length + 2); }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

/// Characters of a program: zero, letters, "/", and for the wide string
/// units above 0xFF.
template <class T>
T character(std::uint8_t b) {
    static const unsigned kUnits[] = {0, 'a', 'b', 'Z', '/', 0xE9, 0x100, 0x20AC};
    const unsigned u = kUnits[b % 8];
    return static_cast<T>(sizeof(T) == 1 && u > 0xFF ? 'x' : u);
}

/// How allocations fail during one step.
enum Failures : std::uint32_t { kNone = 0, kOne = 1, kTwo = 2, kAll = AllocationFailure::kEvery };

template <class S>
class Machine {
public:
    using T = typename S::value_type;
    using Model = std::basic_string<T>;

    void run(Program program) {
        while (!program.done())
            step(program);
    }

private:
    struct Slot {
        S s;
        Model model;
        std::uint32_t capacity = 0;
    };

    /// What the step's allocations do: which requests fail.
    struct Plan {
        std::uint32_t failures;
        bool fails(std::uint32_t index) const { return index < failures; } // 0-based
    };

    /// Expected result of a step on the target.
    struct Expect {
        Model model;
        std::uint32_t capacity;
        bool raisesBadAlloc = false;
        bool outOfRange = false;
        Model modelAfterFailure; ///< value left when a bad_alloc is raised
        std::uint32_t capacityAfterFailure = 0;
    };

    void check(const Slot& slot) {
        const S& s = slot.s;
        FUZZ_CHECK(s.length() == slot.model.size());
        FUZZ_CHECK(std::memcmp(s.c_str(), slot.model.data(), slot.model.size() * sizeof(T)) == 0);
        FUZZ_CHECK(s.capacity() == slot.capacity);
        FUZZ_CHECK(s.c_str()[s.length()] == T());
        FUZZ_CHECK(s.capacity() >= s.length());
    }

    static bool fitKeeps(std::uint32_t c, std::uint32_t n) {
        return n <= c && static_cast<std::uint64_t>(c) <= 2 * static_cast<std::uint64_t>(n);
    }

    /// Outcome of a fit to the new value; failure leaves `onFailure`.
    static Expect fit(const Slot& slot, const Model& value, const Plan& plan,
                      const Model& onFailure) {
        Expect e;
        const std::uint32_t n = static_cast<std::uint32_t>(value.size());
        e.model = value;
        if (fitKeeps(slot.capacity, n)) {
            e.capacity = slot.capacity;
        } else if (plan.fails(0)) {
            e.raisesBadAlloc = true;
        } else {
            e.capacity = n;
        }
        e.modelAfterFailure = onFailure;
        e.capacityAfterFailure = slot.capacity;
        return e;
    }

    /// Outcome of a growth to the new value.
    static Expect grow(const Slot& slot, const Model& value, const Plan& plan) {
        Expect e;
        const std::uint32_t n = static_cast<std::uint32_t>(value.size());
        e.model = value;
        if (n <= slot.capacity) {
            e.capacity = slot.capacity;
        } else if (!plan.fails(0)) {
            e.capacity = 2 * n;
        } else if (!plan.fails(1)) {
            e.capacity = n;
        } else {
            e.raisesBadAlloc = true;
        }
        e.modelAfterFailure = slot.model;
        e.capacityAfterFailure = slot.capacity;
        return e;
    }

    /// Outcome of new exact storage holding the value (one allocation).
    static Expect exact(const Slot& slot, const Model& value, const Plan& plan) {
        Expect e;
        e.model = value;
        e.capacity = static_cast<std::uint32_t>(value.size());
        e.raisesBadAlloc = plan.fails(0);
        e.modelAfterFailure = slot.model;
        e.capacityAfterFailure = slot.capacity;
        return e;
    }

    /// Nothing changes and nothing is allocated.
    static Expect unchanged(const Slot& slot) {
        Expect e;
        e.model = slot.model;
        e.capacity = slot.capacity;
        return e;
    }

    /// OutOfRange2, before anything changes. Its message is a string of its
    /// own, so when that allocation fails the raise is std::bad_alloc.
    static Expect outOfRange(const Slot& slot, const Plan& plan) {
        Expect e = unchanged(slot);
        e.outOfRange = !plan.fails(0);
        e.raisesBadAlloc = plan.fails(0);
        e.modelAfterFailure = slot.model;
        e.capacityAfterFailure = slot.capacity;
        return e;
    }

    /// The text at offset k of a slot, read up to its first zero.
    static Model textAt(const Slot& slot, std::uint32_t k) {
        const Model rest = slot.model.substr(k);
        return rest.substr(0, rest.find(T()));
    }

    static Model clipped(const Model& m, std::uint32_t pos, std::uint32_t n) {
        return m.substr(pos, n == kNpos ? Model::npos : n);
    }

    void step(Program& p) {
        const std::uint8_t op = p.byte();
        Slot& target = m_Slots[p.byte() % 3];
        Slot& source = m_Slots[p.byte() % 3];
        const std::uint8_t f = p.byte();
        const Plan plan{f < 192 ? kNone : f < 216 ? kOne : f < 240 ? kTwo : kAll};
        const bool big = target.model.size() > kLongest || source.model.size() > kLongest;

        Expect e;
        // The operation, run under the plan; its expectation is set first.
        auto apply = [&](auto&& operation) {
            try {
                AllocationFailure failing(plan.failures == kNone ? 0 : 1, plan.failures);
                operation();
                FUZZ_CHECK(!e.raisesBadAlloc);
                FUZZ_CHECK(!e.outOfRange);
                target.model = e.model;
                target.capacity = e.capacity;
            } catch (const std::bad_alloc&) {
                FUZZ_CHECK(e.raisesBadAlloc);
                target.model = e.modelAfterFailure;
                target.capacity = e.capacityAfterFailure;
            } catch (const OutOfRange2&) {
                FUZZ_CHECK(e.outOfRange);
            }
        };

        switch (op % 20) {
        case 0: { // append(string), the source possibly the target itself
            if (big)
                break;
            e = grow(target, target.model + source.model, plan);
            apply([&] { target.s.append(source.s); });
            break;
        }
        case 1: { // append(string, pos, n)
            if (big)
                break;
            const std::uint32_t pos = p.position(static_cast<std::uint32_t>(source.model.size()));
            const std::uint32_t n = p.count();
            if (pos > source.model.size())
                e = outOfRange(target, plan);
            else
                e = grow(target, target.model + clipped(source.model, pos, n), plan);
            apply([&] { target.s.append(source.s, pos, n); });
            break;
        }
        case 2: { // append(text) and +=(text): text inside the source's block
            if (big)
                break;
            const std::uint32_t k = p.byte() % (source.model.size() + 1);
            e = grow(target, target.model + textAt(source, k), plan);
            const T* text = source.s.c_str() + k;
            if (op & 0x20)
                apply([&] { target.s += text; });
            else
                apply([&] { target.s.append(text); });
            break;
        }
        case 3: { // append(text, n)
            if (big)
                break;
            const std::uint32_t k = p.byte() % (source.model.size() + 1);
            const std::uint32_t n = p.count();
            e = grow(target, target.model + clipped(textAt(source, k), 0, n), plan);
            const T* text = source.s.c_str() + k;
            apply([&] { target.s.append(text, n); });
            break;
        }
        case 4: { // append(n, c)
            if (big)
                break;
            const std::uint32_t n = p.count() % 64;
            const T c = character<T>(p.byte());
            e = grow(target, target.model + Model(n, c), plan);
            apply([&] { target.s.append(n, c); });
            break;
        }
        case 5: { // append(c), +=(string)
            if (big)
                break;
            if (op & 0x20) {
                e = grow(target, target.model + source.model, plan);
                apply([&] { target.s += source.s; });
            } else {
                const T c = character<T>(p.byte());
                e = grow(target, target.model + Model(1, c), plan);
                apply([&] { target.s.append(c); });
            }
            break;
        }
        case 6: { // operator=(string); the string itself changes nothing
            if (&source == &target)
                e = unchanged(target);
            else
                e = fit(target, source.model, plan, target.model);
            apply([&] { target.s = source.s; });
            break;
        }
        case 7: { // operator=(text), the text possibly inside the target's own block
            const std::uint32_t k = p.byte() % (source.model.size() + 1);
            const T* text = source.s.c_str() + k;
            const Model value = textAt(source, k);
            if (text == target.s.c_str())
                e = unchanged(target);
            else
                e = fit(target, value, plan, target.model);
            apply([&] { target.s = text; });
            break;
        }
        case 8: { // assign(p, n): new exact storage, the source may be the target
            const std::uint32_t k = p.byte() % (source.model.size() + 1);
            const std::uint32_t n = p.byte() % (source.model.size() - k + 1);
            e = exact(target, source.model.substr(k, n), plan);
            const T* from = source.s.c_str() + k;
            apply([&] { target.s.assign(from, n); });
            break;
        }
        case 9: { // erase(pos, n)
            const std::uint32_t pos = p.position(static_cast<std::uint32_t>(target.model.size()));
            const std::uint32_t n = p.count();
            if (pos > target.model.size()) {
                e = outOfRange(target, plan);
            } else {
                Model value = target.model;
                value.erase(pos, n == kNpos ? Model::npos : n);
                e = fit(target, value, plan, value);
            }
            apply([&] { target.s.erase(pos, n); });
            break;
        }
        case 10: { // erase(first, last): the iterator returned points at first's place
            const std::uint32_t len = static_cast<std::uint32_t>(target.model.size());
            const std::uint32_t pos = p.byte() % (len + 1);
            const std::uint32_t n = p.byte() % (len - pos + 1);
            Model value = target.model;
            value.erase(pos, n);
            e = fit(target, value, plan, value);
            apply([&] {
                T* at = target.s.erase(target.s.begin() + pos, target.s.begin() + pos + n);
                FUZZ_CHECK(at == target.s.begin() + pos);
            });
            break;
        }
        case 11:
        case 12: { // replace(pos, n, s, pos2, m) and replace(pos, n, s); s may be the target
            if (big)
                break;
            const std::uint32_t len = static_cast<std::uint32_t>(target.model.size());
            const std::uint32_t sLen = static_cast<std::uint32_t>(source.model.size());
            const std::uint32_t pos = p.position(len);
            const std::uint32_t n = p.count();
            const bool whole = op % 20 == 12;
            const std::uint32_t pos2 = whole ? 0 : p.position(sLen);
            const std::uint32_t m = whole ? kNpos : p.count();
            if (pos > len || pos2 > sLen) {
                e = outOfRange(target, plan);
            } else {
                const Model removed = clipped(target.model, pos, n);
                const Model inserted = clipped(source.model, pos2, m);
                Model value = target.model;
                value.replace(pos, removed.size(), inserted);
                // Growing: the fit comes first and a failure changes nothing;
                // shrinking: the tail has moved when the fit fails.
                const bool shrinks = inserted.size() < removed.size();
                if (inserted.size() == removed.size()) {
                    e = unchanged(target); // characters change in place
                    e.model = value;
                } else {
                    e = fit(target, value, plan, shrinks ? value : target.model);
                }
            }
            if (whole)
                apply([&] { target.s.replace(pos, n, source.s); });
            else
                apply([&] { target.s.replace(pos, n, source.s, pos2, m); });
            break;
        }
        case 13: { // resize(n, c)
            if (big)
                break;
            const std::uint32_t len = static_cast<std::uint32_t>(target.model.size());
            const std::uint32_t n = p.byte() % (2 * len + 24);
            const T c = character<T>(p.byte());
            Model value = target.model;
            value.resize(n, c);
            if (n < len)
                e = fit(target, value, plan, value);
            else if (n > len)
                e = grow(target, value, plan);
            else
                e = unchanged(target);
            apply([&] { target.s.resize(n, c); });
            break;
        }
        case 14: { // swap: fields exchanged, nothing allocated
            target.s.swap(source.s);
            std::swap(target.model, source.model);
            std::swap(target.capacity, source.capacity);
            break;
        }
        case 15: { // substr, then exchanged into the target
            const std::uint32_t pos = p.position(static_cast<std::uint32_t>(source.model.size()));
            const std::uint32_t n = p.count();
            if (pos > source.model.size())
                e = outOfRange(target, plan);
            else
                e = exact(target, clipped(source.model, pos, n), plan);
            apply([&] {
                S part = source.s.substr(pos, n);
                target.s.swap(part);
            });
            break;
        }
        case 16: { // operator+: exact storage, neither operand changes
            if (big)
                break;
            e = exact(target, target.model + source.model, plan);
            apply([&] {
                S sum = target.s + source.s;
                target.s.swap(sum);
            });
            break;
        }
        case 17: { // constructors: (string, pos, n), (first, last), (n, c), copy
            const std::uint32_t pos = p.position(static_cast<std::uint32_t>(source.model.size()));
            const std::uint32_t n = p.count();
            const std::uint8_t form = p.byte() % 4;
            if (form == 0) {
                if (pos > source.model.size())
                    e = outOfRange(target, plan);
                else
                    e = exact(target, clipped(source.model, pos, n), plan);
                apply([&] {
                    S made(source.s, pos, n);
                    target.s.swap(made);
                });
            } else if (form == 1) {
                const std::uint32_t k = pos > source.model.size() ? 0 : pos;
                e = exact(target, source.model.substr(k), plan);
                apply([&] {
                    S made(source.s.c_str() + k, source.s.end());
                    target.s.swap(made);
                });
            } else if (form == 2) {
                const T c = character<T>(p.byte());
                e = exact(target, Model(n % 64, c), plan);
                apply([&] {
                    S made(n % 64, c);
                    target.s.swap(made);
                });
            } else {
                e = exact(target, source.model, plan);
                apply([&] {
                    S made(source.s);
                    target.s.swap(made);
                });
            }
            break;
        }
        case 18: { // constructor from text, a null pointer being the empty text
            const std::uint32_t k = p.byte() % (source.model.size() + 2);
            const bool null = k > source.model.size();
            e = exact(target, null ? Model() : textAt(source, k), plan);
            const T* text = null ? nullptr : source.s.c_str() + k;
            apply([&] {
                S made(text);
                target.s.swap(made);
            });
            break;
        }
        default: { // operator=(text) of a null pointer: the empty text, by the fit rule
            e = fit(target, Model(), plan, target.model);
            apply([&] { target.s = static_cast<const T*>(nullptr); });
            break;
        }
        }
        for (const Slot& slot : m_Slots)
            check(slot);
    }

    Slot m_Slots[3];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Machine<ka::tov::WideString>().run(Program(data, size));
    Machine<ka::tov::AnsiString>().run(Program(data, size));
    Machine<ka::tov::AsciiString>().run(Program(data, size));
    return 0;
}
