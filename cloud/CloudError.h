#pragma once

#include <QMetaType>
#include <QString>

// What went wrong with a call to the table service or the account service. Callers decide
// from the kind; the message is for people and may change its words at any time.
enum class CloudErrorKind {
    None, // no failure
    NoConnection, // no answer: refused, reset, unknown host, nothing configured
    TimedOut, // no answer within the time allowed
    Certificate, // the server's certificate was not trusted: nothing was sent
    Credentials, // the service refused the account's credentials or this computer's clock
    Throttled, // the service asked us to slow down (429, 503 ServerBusy)
    NotFound, // the entity is not in the cloud
    Status, // any other status that is not the one asked for
    Unreadable, // an answer came but could not be read
    BadRecord, // the record cannot be written in the service's terms: nothing was sent
    Cancelled, // the user cancelled while it was on its way
};

struct CloudError
{
    CloudErrorKind kind = CloudErrorKind::None;
    QString message;

    CloudError() = default;
    CloudError(CloudErrorKind k, QString text) : kind(k), message(std::move(text)) { }

    bool isEmpty() const { return kind == CloudErrorKind::None; }
    explicit operator bool() const { return !isEmpty(); }
    void clear() { *this = {}; }
    // No answer came at all: every further request of a batch would wait as long and fail the
    // same way, so the batch stops.
    bool unreachable() const
    {
        return kind == CloudErrorKind::NoConnection || kind == CloudErrorKind::TimedOut
            || kind == CloudErrorKind::Certificate || kind == CloudErrorKind::Cancelled;
    }
};

// A short English name of the kind, for logs and test messages.
const char *cloudErrorKindName(CloudErrorKind kind);

Q_DECLARE_METATYPE(CloudErrorKind)
