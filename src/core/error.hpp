#pragma once
// The one error hierarchy of the server.
//
// An error that ends an operation is thrown as `Error` or one of its subclasses. An
// error may wrap another one (its cause); `what()` is then "prefix: cause", so a
// message reads the same way as it travels upward. Callers that must react to a kind
// of error walk the cause chain with `findCause<T>()` instead of catching by type,
// because the kind may sit anywhere below a few prefixes.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::core {

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    // Wraps `cause`: the text becomes "prefix: <cause text>".
    Error(std::string_view prefix, std::shared_ptr<const Error> cause);
    ~Error() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::shared_ptr<const Error>& cause() const noexcept { return cause_; }

    // Copies this error (with its dynamic type) so that it can become a cause.
    virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// Makes an error of type T with the text "prefix: <cause text>" that keeps `cause`.
template <class T = Error>
T wrap(std::string_view prefix, const Error& cause) {
    return T(prefix, cause.clone());
}

// Returns the first error of type T in the chain that starts at `e` (itself included).
template <class T>
const T* findCause(const Error& e) {
    for (const Error* cur = &e; cur != nullptr; cur = cur->cause().get()) {
        if (auto typed = dynamic_cast<const T*>(cur)) return typed;
    }
    return nullptr;
}

template <class T>
bool is(const Error& e) {
    return findCause<T>(e) != nullptr;
}

#define LUMO_ERROR_CLONE(Type) \
    std::shared_ptr<const ::lumo::core::Error> clone() const override { return std::make_shared<Type>(*this); }

// An error reported by a PostgreSQL server, with its diagnostic fields.
class PgServerError : public Error {
public:
    PgServerError(std::string message, std::string detail, std::string context, std::string sqlstate,
                  std::string severity = "ERROR", std::string hint = "")
        : Error(makeText(severity, message, sqlstate)),
          serverMessage_(std::move(message)),
          detail_(std::move(detail)),
          context_(std::move(context)),
          sqlstate_(std::move(sqlstate)),
          severity_(std::move(severity)),
          hint_(std::move(hint)) {}
    LUMO_ERROR_CLONE(PgServerError)

    const std::string& serverMessage() const noexcept { return serverMessage_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::string& context() const noexcept { return context_; }
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    const std::string& severity() const noexcept { return severity_; }
    const std::string& hint() const noexcept { return hint_; }

private:
    static std::string makeText(const std::string& severity, const std::string& message,
                                const std::string& sqlstate) {
        return severity + ": " + message + " (SQLSTATE " + sqlstate + ")";
    }
    std::string serverMessage_, detail_, context_, sqlstate_, severity_, hint_;
};

// A query that had to return a row returned none.
class NoRowsError : public Error {
public:
    NoRowsError() : Error("no rows in result set") {}
    using Error::Error;
    LUMO_ERROR_CLONE(NoRowsError)
};

// A transaction was used after it had been committed or rolled back.
class TxClosedError : public Error {
public:
    TxClosedError() : Error("tx is closed") {}
    using Error::Error;
    LUMO_ERROR_CLONE(TxClosedError)
};

// The session is missing, expired or otherwise not valid for this request.
class NotAuthorizedError : public Error {
public:
    NotAuthorizedError() : Error("Not Authorized") {}
    using Error::Error;
    LUMO_ERROR_CLONE(NotAuthorizedError)
};

// The request carries no cookie of the wanted name.
class MissingCookieError : public Error {
public:
    MissingCookieError() : Error("http: named cookie not present") {}
    using Error::Error;
    LUMO_ERROR_CLONE(MissingCookieError)
};

// A request body or upload exceeded a configured size limit (answered 413).
class TooLargeError : public Error {
public:
    using Error::Error;
    LUMO_ERROR_CLONE(TooLargeError)
};

}  // namespace lumo::core
