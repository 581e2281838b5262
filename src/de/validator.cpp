// The validating parser: the grammar's walker with a policy that builds
// nothing. Strings are checked as well-formed UTF-8 here, which the building
// parser leaves to the interpreter's str constructor.
#include "de/validator.h"

#include "de/number.h"
#include "de/string_body.h"
#include "de/utf8.h"
#include "de/walker.h"
#include "growable.h"

namespace merlux::de {
namespace {

struct CheckUtf8 {
    ByteBuffer* scratch_buffer;

    ByteBuffer& scratch() noexcept { return *scratch_buffer; }
    bool plain(const unsigned char* bytes, std::size_t length, bool ascii, Failure* failure) noexcept {
        return ascii || check(bytes, length, failure);
    }
    // Escapes only ever produce well-formed text, and a raw sequence cut by an
    // escape stays ill-formed once decoded, so checking the decoded text
    // accepts exactly what checking each raw stretch would.
    bool decoded(ByteBuffer& text, bool ascii, Failure* failure) noexcept {
        return ascii || check(text.data(), text.size(), failure);
    }
    static bool check(const unsigned char* bytes, std::size_t length, Failure* failure) noexcept {
        const Utf8Check result = check_utf8(bytes, length);
        if (result.valid) return true;
        *failure = Failure::invalid_utf8_sequence(result.offset, result.length);
        return false;
    }
};

enum : unsigned char { kArray = 0, kObject = 1 };

class Validator {
public:
    struct Value {};

    explicit Validator(Failure* failure) noexcept : failure_(failure) {}

    bool string(InputCursor& cursor, Value&) noexcept {
        CheckUtf8 finish{&scratch_};
        return string_body(cursor, finish, failure_);
    }
    bool number(InputCursor& cursor, Value&) noexcept { return validate_number(cursor, failure_); }
    Value literal(Literal) noexcept { return {}; }
    bool empty_array(Value&) noexcept { return true; }
    bool new_object(Value&) noexcept { return true; }
    bool push_array() noexcept { return push(kArray); }
    bool push_object(Value&&, Value&&) noexcept { return push(kObject); }
    bool top_is_array() noexcept { return stack_.top() == kArray; }
    bool stack_empty() const noexcept { return stack_.empty(); }
    bool append(Value&&) noexcept { return true; }
    bool store(Value&&) noexcept { return true; }
    void next_key(Value&&) noexcept {}
    bool close_array(Value&) noexcept {
        stack_.drop_last();
        return true;
    }
    Value pop_object() noexcept {
        stack_.drop_last();
        return {};
    }
    bool finish_object(Value&&, Value&) noexcept { return true; }

private:
    bool push(unsigned char kind) noexcept {
        if (stack_.push(kind)) return true;
        Failure::store(failure_, Failure::out_of_memory());
        return false;
    }

    Failure* failure_;
    GrowableArray<unsigned char, 8> stack_;
    ByteBuffer scratch_;
};

}  // namespace

bool validate_document(const unsigned char* data, std::size_t length, Failure* failure) {
    InputCursor cursor{data, data + length, data};
    Validator validator(failure);
    Validator::Value result;
    Walker<Validator> walker(validator, cursor, failure);
    return walker.walk(result);
}

}  // namespace merlux::de
