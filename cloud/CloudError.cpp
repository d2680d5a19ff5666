/*
 * Maps each CloudErrorKind to a short English name for logs and test messages; the switch has a
 * case for every listed kind.
 */
#include "CloudError.h"

const char *cloudErrorKindName(CloudErrorKind kind)
{
    switch (kind) {
    case CloudErrorKind::None:
        return "none";
    case CloudErrorKind::NoConnection:
        return "no connection";
    case CloudErrorKind::TimedOut:
        return "timed out";
    case CloudErrorKind::Certificate:
        return "certificate refused";
    case CloudErrorKind::Credentials:
        return "credentials or clock refused";
    case CloudErrorKind::Throttled:
        return "throttled";
    case CloudErrorKind::NotFound:
        return "not found";
    case CloudErrorKind::Status:
        return "status";
    case CloudErrorKind::Unreadable:
        return "unreadable answer";
    case CloudErrorKind::BadRecord:
        return "record not sent";
    case CloudErrorKind::Cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the listed kinds, such as one cast from an integer.
    return "unknown";
}
