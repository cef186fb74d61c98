#pragma once

#include <QString>

// How the program writes and shows an address. The password of an address's user part
// ("http://name:password@host/") is a secret: every text the program writes or shows (the status
// panels, the report log, standard output, the history and its exports, the metrics, window titles,
// the report sent to the vendor) holds the address in its shown form, the password replaced by
// "***" and the user name kept. Only the request itself and the site list (urls.dat) hold the
// password.
namespace AddressText {

// The address as shown: "http://name:***@host/path". An address without a password comes back as
// it is; showing a shown address changes nothing.
//
// The text is read as typed, without parsing or normalising it, so that every part of it other
// than the password stays exactly as it was: the authority is what follows "://" (or the whole
// text, when there is none) up to the first "/"; its user part ends at its last "@"; the password
// is whatever follows the first ":" of the user part. A "?" or "#" inside a password is therefore
// hidden too.
QString Shown(const QString& address);

// Whether the address holds a password (Shown() would change it).
bool HasPassword(const QString& address);

} // namespace AddressText
