#pragma once
#include <string>
#include <utility>
#include <variant>

namespace tessaline {

// Why an operation has no value, as a text for the log or the page.
struct Failure {
    std::string text;
};

// An operation's value or the text of its failure: what a callback is handed when work ends
// elsewhere (on the main thread, in the engine, on a pool).
template <class T>
class Result {
public:
    Result(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_outcome(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_outcome.index() == 0; }
    T& value() { return std::get<0>(m_outcome); }
    const T& value() const { return std::get<0>(m_outcome); }
    // The failure's text; empty when ok.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(m_outcome).text;
    }

private:
    std::variant<T, Failure> m_outcome;
};

// An outcome without a value: done, or failed with a text.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_error(std::move(failure.text)) {}

    bool ok() const { return !m_failed; }
    const std::string& error() const { return m_error; }

private:
    bool m_failed = false;
    std::string m_error;
};

}  // namespace tessaline
