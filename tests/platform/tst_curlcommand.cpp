// The "Copy as curl" command: run through a real shell and the real curl against loopback servers,
// it must fetch the very path the client fetches (whatever quotes, blanks or shell characters the
// address holds), send no header beyond Host and Accept, follow redirects as the client does, ignore
// a proxy from the environment, stop at the client's time limit and print the phases.
#include "loopbackserver.h"
#include "platform/curlcommand.h"
#include "platform/httpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

struct Run {
  int exitCode = -1;
  QString out;
  QString err;
  QMap<QString, QString> report; // the -w lines: label -> value
};

// Runs the command through sh -c while this thread's event loop keeps the loopback servers
// answering. `environment` is added to the process's own.
Run RunCommand(const QString& command, const QMap<QString, QString>& environment = {}) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (auto it = environment.begin(); it != environment.end(); ++it)
    env.insert(it.key(), it.value());
  process.setProcessEnvironment(env);
  process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  Run run;
  if (!process.waitForStarted(10000))
    return run;
  QElapsedTimer timer;
  timer.start();
  while (process.state() != QProcess::NotRunning && timer.elapsed() < 30000)
    QTest::qWait(10);
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // "first byte   0.001234": the label is everything before the last run of blanks.
    const qsizetype cut = line.lastIndexOf(QLatin1Char(' '));
    run.report.insert(line.left(cut).trimmed(), line.mid(cut + 1));
  }
  return run;
}

// The times curl printed, in order: name lookup <= connect <= TLS (when not 0) <= first byte <= total.
void CheckPhases(const Run& run, bool tls) {
  const QStringList labels{"name lookup", "connect", "TLS", "first byte", "total (Ping)"};
  double previous = 0;
  for (const QString& label : labels) {
    QVERIFY2(run.report.contains(label), qPrintable(label + QStringLiteral(" missing in:\n") + run.out));
    bool ok = false;
    const double seconds = run.report.value(label).toDouble(&ok);
    QVERIFY2(ok, qPrintable(run.out));
    if (label == QLatin1String("TLS") && !tls) {
      QCOMPARE(seconds, 0.0);
      continue;
    }
    QVERIFY2(seconds > 0 || label == QLatin1String("name lookup"), qPrintable(run.out));
    QVERIFY2(seconds >= previous, qPrintable(run.out));
    previous = seconds;
  }
}

} // namespace

class tst_CurlCommand : public QObject {
  Q_OBJECT

private slots:
  void shellQuoted_data();
  void shellQuoted();

  void fetchesTheClientsPath_data();
  void fetchesTheClientsPath();

  void followsRedirectsAsTheClient_data();
  void followsRedirectsAsTheClient();

  void stopsAtTheClientsTimeLimit();

  void asksForThePassword();
};

// A quoted word comes back as the same text from the shell.
void tst_CurlCommand::shellQuoted_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("plain") << QStringLiteral("abc");
  QTest::newRow("quote") << QStringLiteral("it's");
  QTest::newRow("only quotes") << QStringLiteral("''");
  QTest::newRow("shell characters") << QStringLiteral("$HOME `id` $(id) ; | & < > * ? \\ \" ! ~ #");
  QTest::newRow("line end") << QStringLiteral("a\nb");
  QTest::newRow("non-ASCII") << QStringLiteral("grüße");
}

void tst_CurlCommand::shellQuoted() {
  QFETCH(QString, text);
  const Run run = RunCommand(QStringLiteral("printf %s ") + CurlCommand::ShellQuoted(text));
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out, text);
}

void tst_CurlCommand::fetchesTheClientsPath_data() {
  QTest::addColumn<QString>("suffix"); // after the server's base address
  QTest::addColumn<QString>("path");   // what the server must see, decoded
  QTest::addColumn<QString>("query");
  QTest::addColumn<bool>("tls");

  QTest::newRow("plain") << "/vok.txt"
                         << "/vok.txt"
                         << "" << false;
  QTest::newRow("https") << "/vok.txt"
                         << "/vok.txt"
                         << "" << true;
  QTest::newRow("quote") << "/it's/vok.txt"
                         << "/it's/vok.txt"
                         << "" << false;
  QTest::newRow("quotes in a row") << "/''x'/vok.txt"
                                   << "/''x'/vok.txt"
                                   << "" << true;
  QTest::newRow("blank") << "/a b/vok.txt"
                         << "/a b/vok.txt"
                         << "" << false;
  QTest::newRow("shell characters") << "/$HOME;`id`|&*!/vok.txt"
                                    << "/$HOME;`id`|&*!/vok.txt"
                                    << "" << false;
  QTest::newRow("ranges curl would expand") << "/{a,b}[1-2]/vok.txt"
                                            << "/{a,b}[1-2]/vok.txt"
                                            << "" << false;
  QTest::newRow("percent-encoded") << "/100%25/vok.txt"
                                   << "/100%/vok.txt"
                                   << "" << false;
  QTest::newRow("non-ASCII") << "/grüße/vok.txt"
                             << "/grüße/vok.txt"
                             << "" << true;
  QTest::newRow("query") << "/vok.txt?a=1&b='2'"
                         << "/vok.txt"
                         << "a=1&b='2'" << false;
  QTest::newRow("fragment") << "/x/vok.txt#part"
                            << "/x/vok.txt"
                            << "" << false;
}

// The command asks the server for the same path as the client, sends only Host and Accept, and
// prints the phases, status, server address and HTTP version; a proxy named by the environment is
// not used (it does not exist: going through it would fail).
void tst_CurlCommand::fetchesTheClientsPath() {
  QFETCH(QString, suffix);
  QFETCH(QString, path);
  QFETCH(QString, query);
  QFETCH(bool, tls);

  HttpClient::SetTrustStoreFile(LoopbackServer::TlsFixture(QStringLiteral("ca.pem")));
  LoopbackServer site(tls ? LoopbackTls::TestAuthority : LoopbackTls::Off);
  site.Serve(path, "vok\r\n");
  const QString url = site.BaseUrl() + suffix;

  // The client fetches it: the command must ask for what the client asked for.
  HttpClient client;
  const FetchResult fetched = client.OpenUrl(url);
  QVERIFY2(fetched.ok, qPrintable(fetched.error));
  QCOMPARE(fetched.status, 200);
  const LoopbackRequest clients = site.LastRequest();
  QCOMPARE(clients.path, path);
  site.ClearRequests();

  const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::UnusedPort());
  const Run run = RunCommand(CurlCommand::For(url), {{"CURL_CA_BUNDLE", LoopbackServer::TlsFixture("ca.pem")},
                                                     {"http_proxy", dead},
                                                     {"https_proxy", dead},
                                                     {"ALL_PROXY", dead}});
  QVERIFY2(run.exitCode == 0, qPrintable(run.err));
  QCOMPARE(site.RequestCount(), 1);
  const LoopbackRequest request = site.LastRequest();
  QCOMPARE(request.method, QByteArray("GET"));
  QCOMPARE(request.path, path);
  QCOMPARE(request.query.toString(QUrl::FullyDecoded), query);
  QCOMPARE(request.url.toEncoded(), clients.url.toEncoded());

  QStringList names;
  for (const auto& header : request.headers)
    names << QString::fromLatin1(header.first).toLower();
  names.sort();
  QCOMPARE(names, QStringList({"accept", "host"}));
  QCOMPARE(request.Header("Accept"), QByteArray("*/*"));

  CheckPhases(run, tls);
  QCOMPARE(run.report.value("status"), QStringLiteral("200"));
  QCOMPARE(run.report.value("remote IP"), QStringLiteral("127.0.0.1"));
  QCOMPARE(run.report.value("HTTP version"), fetched.httpVersion);
}

// As the client: redirects are followed, to https from http too, never from https to http.
void tst_CurlCommand::followsRedirectsAsTheClient_data() {
  QTest::addColumn<bool>("fromTls");
  QTest::addColumn<bool>("toTls");
  QTest::addColumn<bool>("followed");
  QTest::newRow("http to http") << false << false << true;
  QTest::newRow("http to https") << false << true << true;
  QTest::newRow("https to https") << true << true << true;
  QTest::newRow("https to http") << true << false << false;
}

void tst_CurlCommand::followsRedirectsAsTheClient() {
  QFETCH(bool, fromTls);
  QFETCH(bool, toTls);
  QFETCH(bool, followed);

  HttpClient::SetTrustStoreFile(LoopbackServer::TlsFixture(QStringLiteral("ca.pem")));
  LoopbackServer from(fromTls ? LoopbackTls::TestAuthority : LoopbackTls::Off);
  LoopbackServer to(toTls ? LoopbackTls::TestAuthority : LoopbackTls::Off);
  from.Redirect(QStringLiteral("/vok.txt"), to.Url(QStringLiteral("/there/vok.txt")));
  to.Serve(QStringLiteral("/there/vok.txt"), "vok\r\n");

  HttpClient client;
  QCOMPARE(client.OpenUrl(from.Url(QStringLiteral("/vok.txt"))).ok, followed);
  QCOMPARE(to.RequestCount(), followed ? 1 : 0);
  to.ClearRequests();

  const Run run = RunCommand(CurlCommand::For(from.Url(QStringLiteral("/vok.txt"))),
                             {{"CURL_CA_BUNDLE", LoopbackServer::TlsFixture("ca.pem")}});
  QCOMPARE(run.exitCode == 0, followed);
  QCOMPARE(to.RequestCount(), followed ? 1 : 0);
  if (followed) {
    QCOMPARE(run.report.value("status"), QStringLiteral("200"));
    CheckPhases(run, fromTls || toTls);
  } else {
    QVERIFY2(!run.err.isEmpty(), "curl says why it stopped");
  }
}

// The command gives up when the client would: at its time limit.
void tst_CurlCommand::stopsAtTheClientsTimeLimit() {
  StallServer silent(StallServer::Mode::Silent);
  HttpClient::SetTimeLimitMs(1500);
  const QString command = CurlCommand::For(silent.Url(QStringLiteral("/vok.txt")));
  HttpClient::SetTimeLimitMs(60000);
  const Run run = RunCommand(command); // waits 30 s at most: far below the default 60
  QCOMPARE(run.exitCode, 28);          // curl: "Operation timed out"
  QCOMPARE(silent.ConnectionCount(), 1);
}

// An address with a password: the command holds the user name but not the password, which curl
// asks for; typed in, it reaches the site as the client sends it.
void tst_CurlCommand::asksForThePassword() {
  LoopbackServer site;
  site.Serve(QStringLiteral("/vok.txt"), "vok\r\n");
  const QString url = QStringLiteral("http://the%20user:s3c%27ret@127.0.0.1:%1/vok.txt").arg(site.Port());
  HttpClient client;
  QVERIFY(client.OpenUrl(url).ok);
  const QByteArray clients = site.LastRequest().Header("Authorization");
  QCOMPARE(clients, "Basic " + QByteArray("the user:s3c'ret").toBase64());
  site.ClearRequests();

  const QString command = CurlCommand::For(url);
  QVERIFY2(!command.contains(QLatin1String("s3c")), qPrintable(command));
  QVERIFY2(command.contains(QLatin1String("--url 'http://127.0.0.1:")), qPrintable(command));
  QVERIFY2(command.contains(QLatin1String("--user 'the user'")), qPrintable(command));

  // Without a terminal of its own (setsid), curl reads the password from its standard input.
  QProcess process;
  process.start(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"), command});
  QVERIFY(process.waitForStarted(10000));
  process.write("s3c'ret\n");
  process.closeWriteChannel();
  QElapsedTimer timer;
  timer.start();
  while (process.state() != QProcess::NotRunning && timer.elapsed() < 30000)
    QTest::qWait(10);
  QCOMPARE(process.exitCode(), 0);
  QCOMPARE(site.RequestCount(), 1);
  QCOMPARE(site.LastRequest().Header("Authorization"), clients);
}

QTEST_GUILESS_MAIN(tst_CurlCommand)
#include "tst_curlcommand.moc"
