// A password in a listed address ("http://name:password@host") goes to the site with the request
// and stays in urls.dat, and nowhere else: every output of the window and of the headless mode
// holds the address with "***" in the password's place, the user name kept.
#include "core/module1.h"
#include "core/statuspanels.h"
#include "engine/testcycle.h"
#include "fakevendor.h"
#include "form1controls.h"
#include "history/historyexport.h"
#include "history/historystore.h"
#include "history/historysummarymodel.h"
#include "loopbackserver.h"
#include "platform/programfolder.h"
#include "results/resultsmodel.h"
#include "scriptedboxes.h"
#include "settings/settingsstore.h"
#include "testenvironment.h"
#include "ui/latencychart.h"
#include "ui/siteswindow.h"

#include <QAbstractSeries>
#include <QApplication>
#include <QChart>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <csignal>

namespace {

const QByteArray Password = "s3cretPW";
// What an output shows of the address: the user name, and the password hidden.
const QByteArray Shown = "tarvik:***@";

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The history file's bytes, with those of its write-ahead log.
QByteArray HistoryBytes(const QString& path) {
  return ReadAll(path) + ReadAll(path + QStringLiteral("-wal"));
}

QByteArray Get(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return body;
}

QByteArray Exported(const QString& history, const QString& file, const QStringList& urls) {
  QString line;
  const int code = HistoryExport::Run(history, file, QString(), QString(), urls, &line);
  return code == HistoryExport::Written ? ReadAll(file) : line.toUtf8();
}

} // namespace

class SecretsTest : public QObject {
  Q_OBJECT

  LoopbackServer site;
  QString address; // the listed address, with its password
  QMap<QString, QByteArray> outputs;
  QTemporaryDir headlessHome;

  void RunTheWindow();
  void RunHeadless();

private slots:
  void initTestCase();
  void noOutputHoldsThePassword_data();
  void noOutputHoldsThePassword();
  void theRequestAndTheSiteListKeepIt();
  void historyIsReadableByItsOwnerOnly_data();
  void historyIsReadableByItsOwnerOnly();
};

void SecretsTest::initTestCase() {
  site.Serve(QStringLiteral("/vok.txt"), "vok\r\n");
  // A host name, not an IPv4 address: the report submission looks its domain up.
  address = QStringLiteral("http://tarvik:%1@localhost:%2").arg(QString::fromLatin1(Password)).arg(site.Port());
  SettingsStore::FirstRunSetup();
  RunTheWindow();
  RunHeadless();
}

// A run in the window, then what the user can do with its results: select a row, copy it as curl,
// save the log, submit the report, look at the Sites window and the chart.
void SecretsTest::RunTheWindow() {
  Module1 state;
  ScriptedBoxes boxes;
  FakeVendor vendor;
  FakeWhois whois;
  whois.handler = [](const QString&) {
    return LoopbackResponse(FakeWhois::Record({"ns1.hoster.test", "ns2.hoster.test"}));
  };
  state.VendorURL = vendor.BaseUrl();
  state.WhoisURL = whois.BaseUrl();
  const QString history = ProgramFolder::File(QStringLiteral("history.sqlite"));
  HistoryStore store;
  QVERIFY(store.Open(history));
  Form1 form(state);
  const Form1Controls ui(form);
  form.UseHistory(store, history);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  ui.Text1->setText(address);
  form.Command1_Click(0);
  ui.Text2->setText(QStringLiteral("1"));
  QTest::mouseClick(ui.Check1, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(form.Results().Count() >= 1 && !form.Results().TextAt(0, ResultsModel::Average).isEmpty(),
                           20000);
  outputs["status panel 1 after a sample"] = ui.StatusBar2->Text(1).toUtf8();
  QTest::mouseClick(ui.Check1, Qt::LeftButton);
  QVERIFY(!form.Cycle().Testing());
  QVERIFY2(form.Results().TextAt(0, ResultsModel::Result).isEmpty(), qPrintable(form.Results().TextAt(0, 5)));

  const QRect cell = ui.ListView1->visualRect(ui.ListView1->model()->index(0, 0));
  QTest::mouseClick(ui.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
  outputs["status panel 1 of a selected row"] = ui.StatusBar2->Text(1).toUtf8();
  form.findChild<QAction*>(QStringLiteral("mnuCopyAsCurl"))->trigger();
  outputs["Copy as curl"] = QGuiApplication::clipboard()->text().toUtf8();
  form.mnuSave_Click();
  outputs["report log"] = ReadAll(ProgramFolder::File(QStringLiteral("tarvik.log")));

  // Enough rows to submit.
  while (form.Results().Count() < 10) {
    const auto row = form.Results().AddRow(QStringLiteral("10:00:00"));
    form.Results().SetText(row, ResultsModel::Ping, QStringLiteral("0.250"));
    form.Results().SetText(row, ResultsModel::SiteId, QStringLiteral("1"));
  }
  boxes.answers << MessageBoxes::Yes; // "... report is for hoster.test Is this correct?"
  form.Label2_Click(MenuItem::Menu);
  form.Label2_Click(MenuItem::SubmitResults);
  QVERIFY(state.ReportSubmitted);
  outputs["WHOIS lookups"] =
      whois.rawQueries.join(QLatin1Char('\n')).toUtf8() + '\n' + whois.lookups.join(QLatin1Char('\n')).toUtf8();
  outputs["report to the vendor"] =
      vendor.rawQueries.join(QLatin1Char('\n')).toUtf8() + '\n' + vendor.reports.join(QLatin1Char('\n')).toUtf8();
  outputs["message boxes"] = boxes.Texts().join(QLatin1Char('\n')).toUtf8();

  form.OpenSites();
  auto* sites = form.findChild<SitesWindow*>(QStringLiteral("Sites"));
  sites->SetSpan(HistorySpan::Preset::All);
  QTRY_VERIFY_WITH_TIMEOUT(!sites->Loading(), 20000);
  auto* table = sites->findChild<QTableView*>(QStringLiteral("Table"));
  QStringList shownAddresses;
  for (int row = 0; row < table->model()->rowCount(); ++row) {
    const QModelIndex index = table->model()->index(row, HistorySummaryModel::Address);
    shownAddresses << index.data().toString() << index.data(Qt::ToolTipRole).toString();
  }
  outputs["Sites window"] = shownAddresses.join(QLatin1Char('\n')).toUtf8();
  table->selectAll();
  sites->OpenChart();
  auto* chart = sites->findChild<LatencyChart*>();
  QVERIFY(chart);
  QTRY_VERIFY_WITH_TIMEOUT(!chart->Loading(), 20000);
  QStringList chartTexts{chart->windowTitle(), chart->Chart()->title()};
  for (const QAbstractSeries* series : chart->Chart()->series())
    chartTexts << series->name();
  // The legend names sites by their host; the saved picture names them by the whole address.
  QTemporaryDir pictures;
  const QString png = pictures.filePath(QStringLiteral("chart.png"));
  QString error;
  QVERIFY2(chart->SavePng(png, &error), qPrintable(error));
  QFile picture(png);
  QVERIFY(picture.open(QIODevice::ReadOnly));
  outputs["chart: window title, legend"] = chartTexts.join(QLatin1Char('\n')).toUtf8();
  outputs["chart: saved picture"] = picture.readAll() + '\n' + QImage(png).text().toUtf8();

  store.Close();
  outputs["history of the window"] = HistoryBytes(history);
  QTemporaryDir exports;
  // Asked for by the address as listed (with its password), the export finds its samples.
  outputs["CSV export"] = Exported(history, exports.filePath(QStringLiteral("all.csv")), {address});
  outputs["JSON Lines export"] = Exported(history, exports.filePath(QStringLiteral("all.jsonl")), {});
}

// The same address in `tarvik --headless`: standard output, standard error, /metrics, its history.
void SecretsTest::RunHeadless() {
  const QString home = headlessHome.path();
  const QString urls = headlessHome.filePath(QStringLiteral("sites.txt"));
  QFile list(urls);
  QVERIFY(list.open(QIODevice::WriteOnly));
  list.write(address.toUtf8() + '\n');
  list.close();

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.insert(QStringLiteral("TARVIK_HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  environment.insert(QStringLiteral("TARVIK_VENDOR_URL"),
                     QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::UnusedPort()));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TARVIK_PROGRAM),
                {"--headless", "--urls", urls, "--delay", "1", "--metrics", "127.0.0.1:0"});
  QByteArray out;
  QByteArray err;
  static const QRegularExpression said(QStringLiteral("metrics on (http://[^ ]+/metrics)"));
  QString metrics;
  QElapsedTimer clock;
  clock.start();
  while ((metrics.isEmpty() || !out.contains('\n')) && clock.elapsed() < 30000 &&
         program.state() != QProcess::NotRunning) {
    QTest::qWait(50); // the loopback site answers meanwhile
    out += program.readAllStandardOutput();
    err += program.readAllStandardError();
    const QRegularExpressionMatch match = said.match(QString::fromLocal8Bit(err));
    if (match.hasMatch())
      metrics = match.captured(1);
  }
  QVERIFY2(!metrics.isEmpty() && out.contains('\n'), err.constData());
  outputs["metrics"] = Get(metrics);
  ::kill(pid_t(program.processId()), SIGTERM);
  QVERIFY(program.waitForFinished(20000));
  outputs["standard output"] = out + program.readAllStandardOutput();
  outputs["standard error"] = err + program.readAllStandardError();
  outputs["history of the headless mode"] = HistoryBytes(headlessHome.filePath(QStringLiteral("history.sqlite")));
}

void SecretsTest::noOutputHoldsThePassword_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QByteArray>("address"); // what it shows of the address; empty: it shows none
  for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
    QByteArray shown = Shown;
    if (it.key() == QLatin1String("Copy as curl"))
      shown = "--user 'tarvik'";
    else if (it.key() == QLatin1String("standard error") || it.key() == QLatin1String("chart: window title, legend"))
      shown.clear();
    QTest::newRow(qPrintable(it.key())) << it.value() << shown;
  }
}

void SecretsTest::noOutputHoldsThePassword() {
  QFETCH(QByteArray, output);
  QFETCH(QByteArray, address);
  QVERIFY2(!output.contains(Password), output.constData());
  QVERIFY2(output.contains(address), output.constData());
}

void SecretsTest::theRequestAndTheSiteListKeepIt() {
  // The site got the credentials (as basic authentication) with every request.
  const QList<LoopbackRequest> requests = site.Requests();
  QVERIFY(!requests.isEmpty());
  for (const LoopbackRequest& request : requests)
    QCOMPARE(request.Header("Authorization"), "Basic " + QByteArray("tarvik:" + Password).toBase64());
  QVERIFY(ReadAll(ProgramFolder::File(QStringLiteral("urls.dat"))).contains(address.toUtf8()));
}

void SecretsTest::historyIsReadableByItsOwnerOnly_data() {
  QTest::addColumn<bool>("earlierFile"); // a file an earlier version made, readable by everyone
  QTest::newRow("new file") << false;
  QTest::newRow("earlier file") << true;
}

void SecretsTest::historyIsReadableByItsOwnerOnly() {
  QFETCH(bool, earlierFile);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("history.sqlite"));
  const mode_t mask = ::umask(022);
  if (earlierFile) {
    HistoryStore earlier;
    QVERIFY(earlier.Open(path));
    earlier.Close();
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup | QFile::ReadOther));
  }
  HistoryStore store;
  const bool opened = store.Open(path);
  ::umask(mask);
  QVERIFY(opened);
  store.BeginRun(1, 1, 1, 20);
  store.Flush();
  constexpr QFile::Permissions Others =
      QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
    QVERIFY2(QFile::exists(file), qPrintable(file));
    QCOMPARE(QFile::permissions(file) & Others, QFile::Permissions());
  }
}

TARVIK_TEST_MAIN(QApplication, SecretsTest)
#include "tst_secrets.moc"
