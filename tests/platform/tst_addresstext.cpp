// The shown form of an address: the password of its user part as "***", everything else exactly as
// typed.
#include "platform/addresstext.h"

#include <QCoreApplication>
#include <QTest>

class AddressTextTest : public QObject {
  Q_OBJECT

private slots:
  void shown_data();
  void shown();
};

void AddressTextTest::shown_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("shown");
  QTest::newRow("no user part") << "https://example.com/a:b@c"
                                << "https://example.com/a:b@c";
  QTest::newRow("user name alone") << "http://name@example.com"
                                   << "http://name@example.com";
  QTest::newRow("empty password") << "http://name:@example.com"
                                  << "http://name:@example.com";
  QTest::newRow("password") << "http://name:s3cret@example.com"
                            << "http://name:***@example.com";
  QTest::newRow("port and path") << "https://name:s3cret@example.com:8443/dir/"
                                 << "https://name:***@example.com:8443/dir/";
  QTest::newRow("no user name") << "http://:s3cret@example.com"
                                << "http://:***@example.com";
  QTest::newRow("@ and : in the password") << "http://name:s3:c@ret@host"
                                           << "http://name:***@host";
  QTest::newRow("? and # in the password") << "http://name:s?c#ret@host/x"
                                           << "http://name:***@host/x";
  QTest::newRow("percent-encoded") << "http://na%40me:s%2Fcret@host"
                                   << "http://na%40me:***@host";
  QTest::newRow("IPv6 host") << "http://name:s3cret@[::1]:8080/"
                             << "http://name:***@[::1]:8080/";
  QTest::newRow("@ only in the path") << "http://host:80/name:x@y"
                                      << "http://host:80/name:x@y";
  QTest::newRow("without a scheme") << "name:s3cret@host/vok"
                                    << "name:***@host/vok";
  QTest::newRow("already shown") << "http://name:***@host"
                                 << "http://name:***@host";
  QTest::newRow("empty") << ""
                         << "";
}

void AddressTextTest::shown() {
  QFETCH(QString, address);
  QFETCH(QString, shown);
  QCOMPARE(AddressText::Shown(address), shown);
  QCOMPARE(AddressText::Shown(shown), shown);
  QCOMPARE(AddressText::HasPassword(address), shown != address);
}

QTEST_GUILESS_MAIN(AddressTextTest)
#include "tst_addresstext.moc"
