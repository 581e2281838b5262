// The JSON grammar, once, for both parsers.
//
// walk() owns the grammar: the whitespace set, the value-start dispatch, the
// literals, what may follow an array item or an object member, and where each
// failure is reported. It never recurses: open containers live on the
// policy's explicit stack. What a value becomes is the policy's business:
// DocumentBuilder (parser.cpp) makes Python objects, Validator (validator.cpp)
// makes nothing. Because both run this one walker, they cannot drift apart on
// what they accept or where they stop.
//
// What a policy provides is the concept WalkPolicy below. Every bool it
// returns is false on failure, after the policy has stored the Failure that
// says why in the walk's failure (with a named constructor); the walker adds
// the position.
#pragma once

#include <concepts>

#include "de/cursor.h"
#include "errors.h"

namespace merlux::de {

enum class Literal : unsigned char { Null, True, False };

template <typename P>
concept WalkPolicy = requires(P& policy, InputCursor& cursor, typename P::Value& out,
                              typename P::Value&& value, typename P::Value&& key, Literal which) {
    // What one completed value is.
    typename P::Value;
    // A string, its opening quote consumed; a number, the cursor on its '-'
    // or first digit.
    { policy.string(cursor, out) } -> std::same_as<bool>;
    { policy.number(cursor, out) } -> std::same_as<bool>;
    { policy.literal(which) } -> std::same_as<typename P::Value>;
    // The value of "[]"; an array with at least one item opens.
    { policy.empty_array(out) } -> std::same_as<bool>;
    { policy.push_array() } -> std::same_as<bool>;
    // A new object, then pushed with its first key.
    { policy.new_object(out) } -> std::same_as<bool>;
    { policy.push_object(static_cast<typename P::Value&&>(value), static_cast<typename P::Value&&>(key)) }
        -> std::same_as<bool>;
    { policy.top_is_array() } -> std::same_as<bool>;
    { policy.stack_empty() } -> std::same_as<bool>;
    // An item into the top array; a member's value under the top object's
    // key; the top object's next key.
    { policy.append(static_cast<typename P::Value&&>(value)) } -> std::same_as<bool>;
    { policy.store(static_cast<typename P::Value&&>(value)) } -> std::same_as<bool>;
    { policy.next_key(static_cast<typename P::Value&&>(key)) } -> std::same_as<void>;
    // The top array, complete; the top object, taken off the stack; an
    // object complete, through the object hook.
    { policy.close_array(out) } -> std::same_as<bool>;
    { policy.pop_object() } -> std::same_as<typename P::Value>;
    { policy.finish_object(static_cast<typename P::Value&&>(value), out) } -> std::same_as<bool>;
};

// The outcome of one step of the walk.
enum class ValueStart : unsigned char {
    Complete,   // a whole value was read
    ValueNext,  // a container was opened, or a separator read: a value comes next
    Failed,     // the walk's failure says why
};

template <WalkPolicy Policy>
class Walker {
    using Value = typename Policy::Value;

public:
    Walker(Policy& policy, InputCursor& cursor, Failure* failure) noexcept
        : policy_(policy), cursor_(cursor), failure_(failure) {}

    // Walks one whole document. True with the value in `result`, or false
    // with the failure's position set.
    bool walk(Value& result) noexcept {
        skip_whitespace(cursor_);
        ValueStart step = value_start();
        for (;;) {
            if (step == ValueStart::Failed) return stop();
            if (step == ValueStart::ValueNext) {
                step = value_start();
                continue;
            }
            if (policy_.stack_empty()) break;
            step = policy_.top_is_array() ? after_item() : after_member();
        }
        skip_whitespace(cursor_);
        if (!cursor_.empty()) {
            fail(DecodeErrorKind::ExpectedEof);
            return stop();
        }
        result = static_cast<Value&&>(value_);
        return true;
    }

private:
    bool stop() noexcept {
        failure_->stopped_at(cursor_.offset());
        return false;
    }
    ValueStart fail(DecodeErrorKind kind) noexcept {
        Failure::fail(failure_, kind);
        return ValueStart::Failed;
    }
    ValueStart failed(bool ok) noexcept { return ok ? ValueStart::Complete : ValueStart::Failed; }

    // One value, or the opening of an array or object, at the cursor (the
    // caller has skipped whitespace).
    ValueStart value_start() noexcept {
        if (cursor_.empty()) return fail(DecodeErrorKind::UnexpectedEof);
        switch (cursor_.peek()) {
            case '"':
                ++cursor_.next;
                return failed(policy_.string(cursor_, value_));
            case '-': case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                return failed(policy_.number(cursor_, value_));
            case '[': return array_start();
            case '{': return object_start();
            case 'n': return literal("null", Literal::Null);
            case 't': return literal("true", Literal::True);
            case 'f': return literal("false", Literal::False);
            default: return fail(DecodeErrorKind::ExpectedValue);
        }
    }

    // Nothing is required of the byte after a literal: "nullx" reads null
    // and leaves the x to whoever comes next.
    ValueStart literal(const char* word, Literal which) noexcept {
        ++cursor_.next;
        std::size_t rest = 0;
        while (word[rest + 1] != '\0') ++rest;
        if (cursor_.remaining() < rest) {
            Failure::store(failure_, Failure::expected_literal(word));
            return ValueStart::Failed;
        }
        for (std::size_t i = 0; i < rest; ++i) {
            if (cursor_.next[i] != static_cast<unsigned char>(word[i + 1])) {
                Failure::store(failure_, Failure::expected_literal(word));
                return ValueStart::Failed;
            }
        }
        cursor_.next += rest;
        value_ = policy_.literal(which);
        return ValueStart::Complete;
    }

    ValueStart array_start() noexcept {
        ++cursor_.next;
        skip_whitespace(cursor_);
        if (cursor_.empty()) return fail(DecodeErrorKind::UnexpectedEof);
        if (cursor_.peek() == ']') {
            ++cursor_.next;
            return failed(policy_.empty_array(value_));
        }
        if (!policy_.push_array()) return ValueStart::Failed;
        return ValueStart::ValueNext;
    }

    ValueStart object_start() noexcept {
        ++cursor_.next;
        Value dict;
        if (!policy_.new_object(dict)) return ValueStart::Failed;
        skip_whitespace(cursor_);
        if (cursor_.empty()) return fail(DecodeErrorKind::UnexpectedEof);
        const unsigned char byte = *cursor_.next++;
        if (byte == '}') return failed(policy_.finish_object(static_cast<Value&&>(dict), value_));
        if (byte != '"') return fail(DecodeErrorKind::ExpectedMapItem);
        Value key;
        if (!policy_.string(cursor_, key)) return ValueStart::Failed;
        if (!colon()) return ValueStart::Failed;
        if (!policy_.push_object(static_cast<Value&&>(dict), static_cast<Value&&>(key))) {
            return ValueStart::Failed;
        }
        return ValueStart::ValueNext;
    }

    // After a key: whitespace, ':', whitespace. Running out of input after
    // the colon is left to the next value start.
    bool colon() noexcept {
        skip_whitespace(cursor_);
        if (cursor_.empty() || cursor_.peek() != ':') {
            return Failure::fail(failure_, DecodeErrorKind::ExpectedMapItem);
        }
        ++cursor_.next;
        skip_whitespace(cursor_);
        return true;
    }

    ValueStart after_item() noexcept {
        if (!policy_.append(static_cast<Value&&>(value_))) return ValueStart::Failed;
        skip_whitespace(cursor_);
        if (cursor_.empty()) return fail(DecodeErrorKind::UnexpectedEof);
        const unsigned char byte = *cursor_.next++;
        if (byte == ',') {
            skip_whitespace(cursor_);
            return ValueStart::ValueNext;
        }
        if (byte == ']') return failed(policy_.close_array(value_));
        return fail(DecodeErrorKind::ExpectedListItem);
    }

    ValueStart after_member() noexcept {
        if (!policy_.store(static_cast<Value&&>(value_))) return ValueStart::Failed;
        skip_whitespace(cursor_);
        if (cursor_.empty()) return fail(DecodeErrorKind::UnexpectedEof);
        const unsigned char byte = *cursor_.next++;
        if (byte == ',') {
            skip_whitespace(cursor_);
            if (cursor_.empty() || cursor_.peek() != '"') return fail(DecodeErrorKind::ExpectedMapItem);
            ++cursor_.next;
            Value key;
            if (!policy_.string(cursor_, key)) return ValueStart::Failed;
            if (!colon()) return ValueStart::Failed;
            policy_.next_key(static_cast<Value&&>(key));
            return ValueStart::ValueNext;
        }
        if (byte == '}') return failed(policy_.finish_object(policy_.pop_object(), value_));
        return fail(DecodeErrorKind::ExpectedMapItem);
    }

    Policy& policy_;
    InputCursor& cursor_;
    Failure* failure_;
    Value value_{};
};

}  // namespace merlux::de
