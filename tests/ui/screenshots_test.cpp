// Pictures of every page and of the about box, written to <build>/screenshots for a person
// to look at (not compared). Also checks that the Korean face resolves to one with Hangul.
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QRawFont>

#include "tests/support/setup_rule.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit9.h"
#include "ui/widgets/jv_tracker.h"

using uitest::FindNode;
using uitest::U;
using uitest::Window;

// Qt Test runs initTestCase first, which sets the fonts and folder_ that the later slots rely on;
// if it fails, they do not run. everyPage then drives a single window through the wizard, so each
// picture shows the state left by the steps before it and their order matters.
class ScreenshotsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void koreanFaceHasHangul();
  void everyPage();

 private:
  void Save(QWidget* widget, const QString& name);
  QString folder_;
};

void ScreenshotsTest::initTestCase() {
  uitest::UseProgramFonts();
  folder_ = QString(DRVPROBE_BINARY_DIR) + "/screenshots";
  QVERIFY(QDir().mkpath(folder_));
}

// Pending events are handled first so that queued layout and repaint work reaches the picture. A
// failed save marks the test failed but returns only from here, so the caller goes on to its next
// picture.
void ScreenshotsTest::Save(QWidget* widget, const QString& name) {
  QCoreApplication::processEvents();
  const QString path = folder_ + "/" + name + ".png";
  QVERIFY2(widget->grab().save(path), qPrintable(path));
}

void ScreenshotsTest::koreanFaceHasHangul() {
  if (!QFontDatabase::families().contains("NanumGothic")) DRVPROBE_QT_SETUP_FAILED("fonts-nanum is not installed");
  const QFont face(U("굴림"));
  // QFontInfo reports the family actually matched, not the one asked for, so this proves the
  // substitution took effect.
  QCOMPARE(QFontInfo(face).family(), QString("NanumGothic"));
  const QRawFont raw = QRawFont::fromFont(face);
  QVERIFY(raw.supportsCharacter(QChar(0xAC80)));  // 검
}

void ScreenshotsTest::everyPage() {
  Window w(uitest::kOfficeMachine);
  Save(&w.form, "page0-welcome");
  w.form.JvWizard1->Next();
  w.form.RadioGroup1->SetItemIndex(ui::kTaskScan);
  Save(&w.form, "page1-task");
  w.form.JvWizard1->Next();
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "C:\\SYSTEM"));
  Save(&w.form, "page2-physical-volume");
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(0));
  Save(&w.form, "page2-physical-drive");
  w.form.JvWizard1->Next();
  Save(&w.form, "page4-range-full");
  w.form.RadioGroup2->SetItemIndex(1);
  w.form.JvTracker1->UserMoveTo(100000000);
  w.form.JvTracker2->UserMoveTo(300000000);
  // Waits, running the event loop, until the edit shows the second tracker's position, so the
  // picture cannot catch the old number.
  QTRY_COMPARE(w.form.Edit3->text(), QString("300000000"));
  Save(&w.form, "page4-range-partial");
  // Two steps back reach the task page, where the other task is chosen.
  w.form.JvWizard1->Back();
  w.form.JvWizard1->Back();
  w.form.RadioGroup1->SetItemIndex(ui::kTaskStorage);
  w.form.JvWizard1->Next();
  uitest::ClickNode(w.form.TreeView2, w.form.TreeView2->topLevelItem(0));
  Save(&w.form, "page3-logical");
  w.form.JvWizard1->SetActivePageIndex(5);
  Save(&w.form, "page5-file-scan");

  ui::TForm9 about(&w.form);
  about.show();
  QVERIFY(QTest::qWaitForWindowExposed(&about));
  Save(&about, "form9-about");
  // The small patch label, enlarged.
  const QPixmap label = about.grab(about.Label1->geometry().adjusted(-2, -2, 2, 2));
  // The default fast scaling keeps pixels as sharp blocks: a 20x10 label, grabbed with its 2-pixel
  // margin as 24x14, becomes 192x112.
  QVERIFY(label.scaled(label.size() * 8).save(folder_ + "/form9-patch-label-x8.png"));
  about.close();
}

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
