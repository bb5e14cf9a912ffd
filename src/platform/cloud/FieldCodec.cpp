/*
 * Turns a map of named field values into one byte string and back. The bytes are a 32-bit field
 * count, then for each field its key as a 32-bit length plus the key's bytes, a one-byte Kind tag,
 * and that kind's payload. Every number is copied with memcpy in the machine's own byte order.
 * Writer only appends to its buffer. Reader keeps a pointer and a count of unread bytes, and
 * refuses any read longer than what is left, so decoding fails on input that is cut short instead
 * of reading past its end. Dates are stored as signed microsecond counts from the clock's epoch.
 */
#include "platform/cloud/FieldCodec.h"

#include <cstring>
#include <type_traits>

namespace tallowmere::cloud {
namespace {

// These numbers are the tags written into stored bytes, so changing or reusing one makes existing
// encodings decode as another kind, or fail.
enum Kind : std::uint8_t { text = 1, integer = 2, real = 3, boolean = 4, date = 5, texts = 6, integers = 7, asset = 8 };

class Writer {
public:
    void byte(std::uint8_t value) { out.push_back(static_cast<char>(value)); }
    // Appends the value's bytes exactly as they lie in memory; the static_assert lets only
    // trivially copyable types compile here.
    template <typename T>
    void raw(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(out.data() + at, &value, sizeof(T));
    }
    // A string is its byte count as a 32-bit integer followed by the raw bytes, with no
    // terminator, so an empty string is just four bytes of length.
    void string(const std::string& value) {
        raw(static_cast<std::uint32_t>(value.size()));
        out.append(value);
    }
    std::string out;
};

class Reader {
public:
    // left_ counts the unread bytes. Each successful read moves data_ forward and lowers left_ by
    // the same amount, and a refused read changes neither.
    Reader(const char* data, std::size_t size) : data_(data), left_(size) {}
    bool byte(std::uint8_t& value) { return raw(value); }
    template <typename T>
    bool raw(T& value) {
        if (left_ < sizeof(T)) return false;
        std::memcpy(&value, data_, sizeof(T));
        advance(sizeof(T));
        return true;
    }
    bool string(std::string& value) {
        std::uint32_t size = 0;
        // The length is checked against what is left before copying; for example, a prefix of 10
        // with 6 bytes remaining fails instead of reading 4 bytes past the end.
        if (!raw(size) || left_ < size) return false;
        value.assign(data_, size);
        advance(size);
        return true;
    }
    bool integers(std::vector<std::int64_t>& values) {
        std::uint32_t count = 0;
        // Dividing the remaining size, rather than multiplying the count, keeps the check free of
        // overflow: with 20 bytes left, 20 / 8 = 2, so a count of 3 fails before any copy.
        if (!raw(count) || left_ / sizeof(std::int64_t) < count) return false;
        values.resize(count);
        if (count) std::memcpy(values.data(), data_, count * sizeof(std::int64_t));
        advance(count * sizeof(std::int64_t));
        return true;
    }
    bool atEnd() const { return left_ == 0; }

private:
    void advance(std::size_t n) {
        data_ += n;
        left_ -= n;
    }
    const char* data_;
    std::size_t left_;
};

// Writes the tag, then the payload of whichever alternative the variant holds. A bool takes one
// byte of 0 or 1, and both list kinds are prefixed with their element count.
void encodeValue(Writer& w, const FieldValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                w.byte(text);
                w.string(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                w.byte(integer);
                w.raw(v);
            } else if constexpr (std::is_same_v<T, double>) {
                w.byte(real);
                w.raw(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                w.byte(boolean);
                w.byte(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Date>) {
                w.byte(date);
                w.raw(FieldCodec::microseconds(v));
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                w.byte(texts);
                w.raw(static_cast<std::uint32_t>(v.size()));
                for (const auto& item : v) w.string(item);
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                w.byte(integers);
                w.raw(static_cast<std::uint32_t>(v.size()));
                const auto at = w.out.size();
                w.out.resize(at + v.size() * sizeof(std::int64_t));
                if (!v.empty()) std::memcpy(w.out.data() + at, v.data(), v.size() * sizeof(std::int64_t));
            } else if constexpr (std::is_same_v<T, Asset>) {
                w.byte(asset);
                // Only the path's text is written; decoding rebuilds an Asset from that string.
                w.string(v.fileURL.string());
            }
        },
        value);
}

// Reads one tag and its payload. An unknown tag, or a payload cut short, gives nothing, and decode
// then rejects the whole input.
std::optional<FieldValue> decodeValue(Reader& r) {
    std::uint8_t kind = 0;
    if (!r.byte(kind)) return std::nullopt;
    switch (kind) {
        case text: {
            std::string v;
            if (r.string(v)) return FieldValue(std::move(v));
            break;
        }
        case integer: {
            std::int64_t v = 0;
            if (r.raw(v)) return FieldValue(v);
            break;
        }
        case real: {
            double v = 0;
            if (r.raw(v)) return FieldValue(v);
            break;
        }
        case boolean: {
            std::uint8_t v = 0;
            // Any nonzero byte reads as true, not only 1.
            if (r.byte(v)) return FieldValue(v != 0);
            break;
        }
        case date: {
            std::int64_t v = 0;
            if (r.raw(v)) return FieldValue(FieldCodec::date(v));
            break;
        }
        case texts: {
            std::uint32_t count = 0;
            if (!r.raw(count)) break;
            std::vector<std::string> v;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string item;
                // One unreadable element fails the whole value, so a partial list is never
                // returned.
                if (!r.string(item)) return std::nullopt;
                v.push_back(std::move(item));
            }
            return FieldValue(std::move(v));
        }
        case integers: {
            std::vector<std::int64_t> v;
            if (r.integers(v)) return FieldValue(std::move(v));
            break;
        }
        case asset: {
            std::string v;
            if (r.string(v)) return FieldValue(Asset{v});
            break;
        }
        default: break;
    }
    return std::nullopt;
}

}  // namespace

// std::map iterates in key order, so equal maps always encode to identical bytes.
std::string FieldCodec::encode(const std::map<std::string, FieldValue>& fields) {
    Writer w;
    w.raw(static_cast<std::uint32_t>(fields.size()));
    for (const auto& [key, value] : fields) {
        w.string(key);
        encodeValue(w, value);
    }
    return std::move(w.out);
}

std::optional<std::map<std::string, FieldValue>> FieldCodec::decode(const void* bytes, std::size_t size) {
    Reader r(static_cast<const char*>(bytes), size);
    std::uint32_t count = 0;
    // Zero bytes decode as a record with no fields; any other input must at least hold the 32-bit
    // count.
    if (size == 0) return std::map<std::string, FieldValue>();
    if (!r.raw(count)) return std::nullopt;
    std::map<std::string, FieldValue> fields;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key;
        if (!r.string(key)) return std::nullopt;
        auto value = decodeValue(r);
        if (!value) return std::nullopt;
        // emplace keeps the first of two equal keys, so a repeated key in the bytes is ignored
        // rather than overwriting the earlier value.
        fields.emplace(std::move(key), std::move(*value));
    }
    // Bytes left over after the last field make the input invalid, even when every field decoded.
    if (!r.atEnd()) return std::nullopt;
    return fields;
}

// duration_cast truncates toward zero, so any part of a clock tick finer than a microsecond is
// dropped.
std::int64_t FieldCodec::microseconds(Date date) {
    return std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
}

Date FieldCodec::date(std::int64_t microseconds) {
    // A count the clock cannot hold (damaged or foreign bytes) reads as its
    // bound rather than overflowing on the way to the clock's unit.
    using std::chrono::duration_cast;
    // Both bounds are the clock's limits converted to microseconds with truncation, so any count
    // that lies between them reaches the clock's unit without overflow.
    constexpr std::int64_t latest = duration_cast<std::chrono::microseconds>(Date::duration::max()).count();
    constexpr std::int64_t earliest = duration_cast<std::chrono::microseconds>(Date::duration::min()).count();
    if (microseconds > latest) return Date::max();
    if (microseconds < earliest) return Date::min();
    return Date(duration_cast<Date::duration>(std::chrono::microseconds(microseconds)));
}

}  // namespace tallowmere::cloud
