//===- strings_bench.cpp - StringBase against the standard strings ---------===//
//
// The wide string against std::u16string and AnsiString against std::string,
// each operation on the same inputs. The case-insensitive comparison of the
// standard strings is the loop a user would write with toupper (units above
// 0xFF unfolded, as ours); strcasecmp is shown beside it for narrow text.
//===----------------------------------------------------------------------===//

#include "BenchHarness.h"
#include "StringBase.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <type_traits>
#include <vector>

namespace {

using ka::tov::AnsiString;
using ka::tov::WideString;

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kHaystack = 4096;

// Pseudo-random lower-case text over "a".."y" and space ('z' never occurs),
// the same for both widths.
template <class C>
std::basic_string<C> makeText(std::size_t n, std::uint32_t seed) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxy    ";
    std::basic_string<C> text;
    text.reserve(n);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        text.push_back(static_cast<C>(kAlphabet[(x >> 16) % (sizeof(kAlphabet) - 1)]));
    }
    return text;
}

template <class C>
std::basic_string<C> widen(const char* text) {
    std::basic_string<C> s;
    for (; *text != 0; ++text)
        s.push_back(static_cast<C>(*text));
    return s;
}

template <class C>
std::basic_string<C> upper(std::basic_string<C> s) {
    for (C& c : s)
        if (c >= C('a') && c <= C('z'))
            c = static_cast<C>(c - C('a') + C('A'));
    return s;
}

// Ours and the peer behind one interface, so that every operation below is
// written once for both. Strings that a benchmark keeps in a vector are built
// in place in reserved room (emplace): ours has no move constructor (every
// constructor makes exact storage), so pushing a temporary would copy it and
// free the temporary, and growing the vector would copy every string again,
// while the peer's strings are moved. The two would then sit at different
// places in the heap, and copies between strings are several times slower at
// some distances of source and target (a store to an address that shares its
// low 12 bits with a later load delays that load), which would decide the row.
template <class S>
struct Adapter;

template <class T, class O, class Tag>
struct Adapter<ka::tov::StringBase<T, O, Tag>> {
    using String = ka::tov::StringBase<T, O, Tag>;
    using Char = T;
    static String make(const std::basic_string<T>& s) {
        return String(s.data(), static_cast<typename String::size_type>(s.size()));
    }
    static void emplace(std::vector<String>& v, const std::basic_string<T>& s) {
        v.emplace_back(s.data(), static_cast<typename String::size_type>(s.size()));
    }
    static const T* data(const String& s) { return s.c_str(); }
    static std::size_t size(const String& s) { return s.length(); }
    static void push(String& s, T c) { s.append(c); }
    static void append(String& s, const String& t) { s.append(t); }
    static std::size_t find(const String& s, T c) { return s.find(c); }
    static std::size_t find(const String& s, const String& t) { return s.find(t); }
    static std::size_t rfind(const String& s, T c) { return s.rfind(c); }
    static std::size_t rfind(const String& s, const String& t) { return s.rfind(t); }
    static int compareNoCase(const String& a, const String& b) { return a.compare(b); }
    static String substr(const String& s, std::size_t pos, std::size_t n) {
        return s.substr(static_cast<typename String::size_type>(pos),
                        static_cast<typename String::size_type>(n));
    }
    static void insert(String& s, std::size_t pos, const String& t) {
        s.replace(static_cast<typename String::size_type>(pos), 0, t);
    }
    static void erase(String& s, std::size_t pos, std::size_t n) {
        s.erase(static_cast<typename String::size_type>(pos),
                static_cast<typename String::size_type>(n));
    }
    static bool missing(std::size_t r) { return r == String::npos; }
};

template <class C>
struct Adapter<std::basic_string<C>> {
    using String = std::basic_string<C>;
    using Char = C;
    static String make(const String& s) { return s; }
    static void emplace(std::vector<String>& v, const String& s) { v.emplace_back(s); }
    static const C* data(const String& s) { return s.data(); }
    static std::size_t size(const String& s) { return s.size(); }
    static void push(String& s, C c) { s.push_back(c); }
    static void append(String& s, const String& t) { s.append(t); }
    static std::size_t find(const String& s, C c) { return s.find(c); }
    static std::size_t find(const String& s, const String& t) { return s.find(t); }
    static std::size_t rfind(const String& s, C c) { return s.rfind(c); }
    static std::size_t rfind(const String& s, const String& t) { return s.rfind(t); }
    static int fold(C c) {
        const int v = static_cast<int>(static_cast<typename std::make_unsigned<C>::type>(c));
        return v <= 0xFF ? std::toupper(v) : v;
    }
    static int compareNoCase(const String& a, const String& b) {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int d = fold(a[i]) - fold(b[i]);
            if (d != 0)
                return d;
        }
        return static_cast<int>(a.size()) - static_cast<int>(b.size());
    }
    static String substr(const String& s, std::size_t pos, std::size_t n) {
        return s.substr(pos, n);
    }
    static void insert(String& s, std::size_t pos, const String& t) { s.replace(pos, 0, t); }
    static void erase(String& s, std::size_t pos, std::size_t n) { s.erase(pos, n); }
    static bool missing(std::size_t r) { return r == String::npos; }
};

template <class S>
void appendChar(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    vokbench::loop(side, [&] {
        S s = A::make(std::basic_string<C>());
        for (std::size_t i = 0; i < kMiB; ++i)
            A::push(s, static_cast<C>('a' + (i & 15)));
        benchmark::DoNotOptimize(A::data(s));
        if (A::size(s) != kMiB)
            side.fail("wrong length");
    });
}

template <class S>
void appendShort(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    std::vector<S> pieces;
    pieces.reserve(16);
    for (std::size_t n = 3; n < 19; ++n)
        A::emplace(pieces, makeText<C>(n, static_cast<std::uint32_t>(n)));
    vokbench::loop(side, [&] {
        S s = A::make(std::basic_string<C>());
        for (std::size_t i = 0; i < 4096; ++i)
            A::append(s, pieces[i & 15]);
        benchmark::DoNotOptimize(A::data(s));
    });
}

// Values of 200 to 260 characters assigned in turn to eight strings, so that
// no one placement of source and target in memory decides the copy's speed.
template <class S>
void assignSimilar(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    std::vector<S> pool;
    pool.reserve(16);
    for (std::size_t k = 0; k < 16; ++k)
        A::emplace(pool, makeText<C>(200 + (k * 37) % 61, static_cast<std::uint32_t>(k)));
    std::vector<S> targets;
    targets.reserve(8);
    for (std::size_t t = 0; t < 8; ++t)
        A::emplace(targets, makeText<C>(230 + t, 99));
    vokbench::loop(side, [&] {
        for (S& target : targets) {
            for (const S& value : pool) {
                target = value;
                benchmark::DoNotOptimize(A::data(target));
            }
        }
    });
}

template <class S>
void findChar(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const S hay = A::make(makeText<C>(kHaystack - 1, 1) + C('z'));
    vokbench::loop(side, [&] {
        const std::size_t r = A::find(hay, C('z'));
        benchmark::DoNotOptimize(r);
        if (r != kHaystack - 1)
            side.fail("wrong position");
    });
}

template <class S>
void findString(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const std::basic_string<C> needle = widen<C>("search z");
    const S hay = A::make(makeText<C>(kHaystack - needle.size(), 2) + needle);
    const S what = A::make(needle);
    vokbench::loop(side, [&] {
        const std::size_t r = A::find(hay, what);
        benchmark::DoNotOptimize(r);
        if (r != kHaystack - needle.size())
            side.fail("wrong position");
    });
}

template <class S>
void rfindChar(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const S hay = A::make(C('z') + makeText<C>(kHaystack - 1, 3));
    vokbench::loop(side, [&] {
        const std::size_t r = A::rfind(hay, C('z'));
        benchmark::DoNotOptimize(r);
        if (r != 0)
            side.fail("wrong position");
    });
}

template <class S>
void rfindString(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const std::basic_string<C> needle = widen<C>("z search");
    const S hay = A::make(needle + makeText<C>(kHaystack - needle.size(), 4));
    const S what = A::make(needle);
    vokbench::loop(side, [&] {
        const std::size_t r = A::rfind(hay, what);
        benchmark::DoNotOptimize(r);
        if (r != 0)
            side.fail("wrong position");
    });
}

// Equal but for the case of every letter: the whole length is folded.
template <class S>
void compareNoCase(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const std::basic_string<C> text = makeText<C>(kHaystack, 5);
    const S a = A::make(text);
    const S b = A::make(upper(text));
    vokbench::loop(side, [&] {
        const int r = A::compareNoCase(a, b);
        benchmark::DoNotOptimize(r);
        if (r != 0)
            side.fail("not equal");
    });
}

void compareStrcasecmp(vokbench::Side& side) {
    const std::string a = makeText<char>(kHaystack, 5);
    const std::string b = upper(a);
    vokbench::loop(side, [&] {
        const int r = strcasecmp(a.c_str(), b.c_str());
        benchmark::DoNotOptimize(r);
        if (r != 0)
            side.fail("not equal");
    });
}

template <class S>
void substr(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const S hay = A::make(makeText<C>(kHaystack, 6));
    vokbench::loop(side, [&] {
        S part = A::substr(hay, 1000, 64);
        benchmark::DoNotOptimize(A::data(part));
    });
}

// A fresh copy of 1 KiB of text with 16 characters inserted in the middle:
// the block must grow.
template <class S>
void replaceInsert(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const S base = A::make(makeText<C>(1024, 7));
    const S inserted = A::make(makeText<C>(16, 8));
    vokbench::loop(side, [&] {
        S s(base);
        A::insert(s, 512, inserted);
        benchmark::DoNotOptimize(A::data(s));
    });
}

// 16 characters inserted in the middle of 1 KiB of text and erased again,
// in a block that has room for them; over eight strings, so that no one
// placement in memory decides the speed of the moves.
template <class S>
void replaceInsertInPlace(vokbench::Side& side) {
    using A = Adapter<S>;
    using C = typename A::Char;
    const std::basic_string<C> text = makeText<C>(1024, 7);
    const S inserted = A::make(makeText<C>(16, 8));
    std::vector<S> strings;
    strings.reserve(8);
    for (int i = 0; i < 8; ++i)
        A::emplace(strings, text);
    for (S& s : strings) {
        A::insert(s, 512, inserted);
        A::erase(s, 512, 16);
    }
    vokbench::loop(side, [&] {
        for (S& s : strings) {
            A::insert(s, 512, inserted);
            benchmark::DoNotOptimize(A::data(s));
            A::erase(s, 512, 16);
            benchmark::DoNotOptimize(A::data(s));
        }
    });
    for (const S& s : strings)
        if (std::basic_string<C>(A::data(s), A::size(s)) != text)
            side.fail("wrong text");
}

template <class Ours, class Std>
void registerWidth(const char* width, const char* stdName, const char* compareName) {
    using Fn = void (*)(vokbench::Side&);
    const struct {
        const char* op;
        Fn ours;
        Fn peer;
        const char* peerName; // null: the standard string's name
    } ops[] = {
        {"append_char_1MiB", appendChar<Ours>, appendChar<Std>, nullptr},
        {"append_short", appendShort<Ours>, appendShort<Std>, nullptr},
        {"assign_similar", assignSimilar<Ours>, assignSimilar<Std>, nullptr},
        {"find_char", findChar<Ours>, findChar<Std>, nullptr},
        {"find_string", findString<Ours>, findString<Std>, nullptr},
        {"rfind_char", rfindChar<Ours>, rfindChar<Std>, nullptr},
        {"rfind_string", rfindString<Ours>, rfindString<Std>, nullptr},
        {"compare_nocase", compareNoCase<Ours>, compareNoCase<Std>, compareName},
        {"substr", substr<Ours>, substr<Std>, nullptr},
        {"replace_insert_grow", replaceInsert<Ours>, replaceInsert<Std>, nullptr},
        {"replace_insert_in_place", replaceInsertInPlace<Ours>, replaceInsertInPlace<Std>, nullptr},
    };
    for (const auto& op : ops) {
        const std::string row = std::string("strings.") + width + "." + op.op;
        std::vector<vokbench::SideFunction> sides = {
            {"ours", op.ours}, {op.peerName ? op.peerName : stdName, op.peer}};
        // strcasecmp beside the loop a user would write, for narrow text.
        if (std::is_same<Std, std::string>::value && std::string(op.op) == "compare_nocase")
            sides.push_back({"strcasecmp", compareStrcasecmp});
        vokbench::RowOptions options;
        // A mebibyte of appends in each iteration: two counted iterations are plenty.
        if (std::string(op.op) == "append_char_1MiB")
            options.countIterations = 2;
        vokbench::add(row, sides, options);
    }
}

} // namespace

int main(int argc, char** argv) {
    vokbench::Program program;
    program.rows = [] {
        registerWidth<WideString, std::u16string>("wide", "std::u16string",
                                                  "std::u16string+toupper loop");
        registerWidth<AnsiString, std::string>("narrow", "std::string", "std::string+toupper loop");
    };
    return vokbench::main(argc, argv, program);
}
