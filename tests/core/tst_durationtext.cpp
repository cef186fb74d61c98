// How the Sites window and the chart write a duration: milliseconds with three significant digits,
// never finer than the microsecond, whole milliseconds from a second on; rounding half away from
// zero, and a carry into the next decade drops a digit. A legend's short names of a set of
// addresses tell each apart with the least text.
#include "core/durationtext.h"
#include "core/sitenames.h"

#include <QTest>

#include <limits>

class DurationTextTest : public QObject {
  Q_OBJECT

private slots:
  void ms_data() {
    QTest::addColumn<double>("us");
    QTest::addColumn<QString>("text");
    const QString nbsp(QChar(0x00A0));
    // clang-format off
    QTest::newRow("nothing")                   << 0.0          << "0.000";
    QTest::newRow("a microsecond")             << 1.0          << "0.001";
    QTest::newRow("name lookup on loopback")   << 45.0         << "0.045";
    QTest::newRow("connect on loopback")       << 223.0        << "0.223";
    QTest::newRow("a mean below the µs")       << 45.5         << "0.046";
    QTest::newRow("just below 1 ms")           << 999.4        << "0.999";
    QTest::newRow("rounds up to 1 ms")         << 999.6        << "1.00";
    QTest::newRow("TLS handshake")             << 4623.0       << "4.62";
    QTest::newRow("a half rounds away")        << 4625.0       << "4.63";
    QTest::newRow("rounds up to 10 ms")        << 9996.0       << "10.0";
    QTest::newRow("tens")                      << 46240.0      << "46.2";
    QTest::newRow("rounds up to 100 ms")       << 99960.0      << "100";
    QTest::newRow("hundreds")                  << 213456.0     << "213";
    QTest::newRow("rounds up to a second")     << 999600.0     << QString("1" + nbsp + "000");
    QTest::newRow("above a second: whole ms")  << 1203456.0    << QString("1" + nbsp + "203");
    QTest::newRow("the time limit")            << 60000000.0   << QString("60" + nbsp + "000");
    QTest::newRow("a day")                     << 86400e6      << QString("86" + nbsp + "400" + nbsp + "000");
    QTest::newRow("no figure")                 << -1.0         << "";
    QTest::newRow("not a number")              << std::numeric_limits<double>::quiet_NaN() << "";
    QTest::newRow("infinite")                  << std::numeric_limits<double>::infinity()  << "";
    // clang-format on
  }
  void ms() {
    QFETCH(double, us);
    QFETCH(QString, text);
    QCOMPARE(DurationText::Ms(us), text);
    QCOMPARE(DurationText::WithUnit(us), text.isEmpty() ? text : text + QStringLiteral(" ms"));
  }

  void shortestSiteNames_data() {
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("names");
    // clang-format off
    QTest::newRow("hosts differ")        << QStringList{"http://intranet.example.org", "https://shop.example.net/"}
                                         << QStringList{"intranet.example.org", "shop.example.net"};
    QTest::newRow("loopback ports")      << QStringList{"http://127.0.0.1:8081", "http://127.0.0.1:8082", "http://127.0.0.1:8083"}
                                         << QStringList{"127.0.0.1:8081", "127.0.0.1:8082", "127.0.0.1:8083"};
    QTest::newRow("one host, two paths") << QStringList{"http://a.test", "http://a.test/x", "http://b.test/x"}
                                         << QStringList{"a.test", "a.test/x", "b.test"};
    QTest::newRow("queries")             << QStringList{"http://a.test/p?s=1", "http://a.test/p?s=2"}
                                         << QStringList{"a.test/p?s=1", "a.test/p?s=2"};
    QTest::newRow("only the scheme")     << QStringList{"http://a.test", "https://a.test"}
                                         << QStringList{"http://a.test", "https://a.test"};
    QTest::newRow("a trailing slash")    << QStringList{"http://a.test/", "http://a.test/x/"}
                                         << QStringList{"a.test", "a.test/x"};
    QTest::newRow("IPv6")                << QStringList{"http://[::1]:8080", "http://[::1]:8081"}
                                         << QStringList{"[::1]:8080", "[::1]:8081"};
    QTest::newRow("no user or password") << QStringList{"https://me:secret@a.test", "http://b.test"}
                                         << QStringList{"a.test", "b.test"};
    QTest::newRow("no host")             << QStringList{"not an address", "http://a.test"}
                                         << QStringList{"not an address", "a.test"};
    QTest::newRow("one site")            << QStringList{"https://www.example.com/status"}
                                         << QStringList{"www.example.com"};
    QTest::newRow("none")                << QStringList{} << QStringList{};
    // clang-format on
  }
  void shortestSiteNames() {
    QFETCH(QStringList, urls);
    QFETCH(QStringList, names);
    QCOMPARE(SiteNames::Shortest(urls), names);
  }
};

QTEST_APPLESS_MAIN(DurationTextTest)
#include "tst_durationtext.moc"
