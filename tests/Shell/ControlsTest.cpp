/*
 * Drives the application's custom controls with synthetic mouse, key, enter and leave events and
 * compares what they report with tables of expected values. Layout checks call static functions
 * with plain numbers and need no widget, while behaviour checks build a widget, send it events and
 * read back its state, its signals or the calls recorded by small owner objects. The settings and
 * link checks write a user default first, then build or bind the menu item, trigger it and look at
 * the stored value, the posted notifications or the addresses caught by a URL handler. State is
 * shared across tests through the user defaults, the desktop URL handlers and flags kept by the
 * button classes, so each check puts the value it depends on in place, or asserts it, before
 * acting.
 */
#include "Controls/ButtonExpand.h"
#include "Controls/ButtonExpandOperator.h"
#include "Controls/ElidedText.h"
#include "Controls/FlatButton.h"
#include "Controls/IgnoreMouseView.h"
#include "Controls/PinFormatter.h"
#include "Controls/PinOrIpFormatter.h"
#include "Controls/QZCustomBtn.h"
#include "Controls/SettingsMenuOperator.h"
#include "Controls/SettingsPopUpMenu.h"
#include "Controls/TableRowView.h"
#include "Controls/VerticalTextFieldCell.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Others/TextFieldExpand/TextFieldExpandOperator.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Toolbox/settings.h"
#include "Windows/AboutWindowController.h"
#include "Windows/LinkTarget.h"
#include "Windows/ModifyDeviceNameWindowController.h"
#include "support/MainLoop.h"
#include "support/NotificationRecorder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void enter(QWidget* w)
{
    // The event can live on the stack because sendEvent delivers it before returning and does not
    // take ownership. QTest's mouse calls send no enter event of their own, so tests that depend
    // on the pointer being inside must call this first.
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// ---- FlatButton layout --------------------------------------------------------------------

struct ImageCase
{
    int position;
    // With hugs set, image and title form one centred block; without it the image keeps to the
    // button's edge at the distance of the spacing.
    bool hugs;
    QPointF expected;
};

TEST(FlatButtonLayout, ImageOriginForEveryPosition)
{
    // W 100, H 40, image 16x10, title 30x14, spacing 4.
    FlatButton::Geometry g{100, 40, 16, 10, 30, 14, 4, false};
    // The hugging block counts the spacing twice: 16 + 30 + 2 * 4 = 54, so it starts at (100 - 54)
    // / 2 = 23, and an image on the right lands at 23 + 30 + 8 = 61. Without hugging the image
    // sits at x 4 on the left or 100 - 16 - 4 = 80 on the right. Below gives y = 40 - 10 - 4 = 26.
    // A position outside the known values, here 42, yields the origin (0, 0).
    const ImageCase cases[] = {
        {FlatButton::ImageOnly, false, {42, 15}},   {FlatButton::ImageOverlaps, true, {42, 15}},
        {FlatButton::ImageLeft, true, {23, 15}},    {FlatButton::ImageLeft, false, {4, 15}},
        {FlatButton::ImageLeading, true, {23, 15}}, {FlatButton::ImageRight, true, {61, 15}},
        {FlatButton::ImageRight, false, {80, 15}},  {FlatButton::ImageTrailing, false, {80, 15}},
        {FlatButton::ImageBelow, true, {42, 26}},   {FlatButton::ImageBelow, false, {42, 26}},
        {FlatButton::ImageAbove, true, {42, 4}},    {FlatButton::ImageAbove, false, {42, 4}},
        {FlatButton::NoImage, false, {0, 0}},       {42, true, {0, 0}},
    };
    for (const ImageCase& c : cases) {
        g.hugs = c.hugs;
        EXPECT_EQ(FlatButton::imageOrigin(c.position, g), c.expected)
            << "position " << c.position << " hugs " << c.hugs;
    }
    // Half points are rounded: (101 - 16) / 2 = 42.5.
    FlatButton::Geometry odd{101, 41, 16, 10, 0, 0, 0, false};
    // Both coordinates end in a half: y is (41 - 10) / 2 = 15.5 and becomes 16. The x value of 43
    // also rules out rounding halves to the even number, which would give 42.
    EXPECT_EQ(FlatButton::imageOrigin(FlatButton::ImageOnly, odd), QPointF(43, 16));
}

struct TitleCase
{
    int position;
    bool hugs;
    bool zh;
    QRectF expected;
};

TEST(FlatButtonLayout, TitleFrameForEveryPosition)
{
    // The title size is fractional on purpose of the check: the frame grows to whole points, 30 by
    // 14, but the x origin follows from the unrounded width.
    FlatButton::Geometry g{100, 40, 16, 10, 29.2, 13.5, 4, false};
    // For an image on the left without hugging, 100 - 29.2 - 4 = 66.8 rounds to 67; starting from
    // the rounded width of 30 would give 66. With hugging the block is 16 + 29.2 + 8 = 53.2 wide
    // and starts at 23.4, so the title starts at 47.4 and lands on 47. The unknown position 99
    // keeps the title's size but places it at the origin.
    const TitleCase cases[] = {
        {FlatButton::NoImage, false, false, {35, 13, 30, 14}},
        {FlatButton::NoImage, false, true, {35, 10, 30, 16}}, // 3 points up, 2 taller
        {FlatButton::ImageLeft, true, false, {47, 13, 30, 14}},
        {FlatButton::ImageLeft, false, false, {67, 13, 30, 14}},
        {FlatButton::ImageRight, true, false, {23, 13, 30, 14}},
        {FlatButton::ImageRight, false, false, {4, 13, 30, 14}},
        {FlatButton::ImageBelow, true, false, {35, 4, 30, 14}},
        {FlatButton::ImageBelow, false, false, {35, 4, 30, 14}},
        {FlatButton::ImageAbove, true, false, {35, 22, 30, 14}},
        {FlatButton::ImageAbove, false, true, {35, 23, 30, 16}},
        {FlatButton::ImageOverlaps, false, false, {35, 13, 30, 14}},
        {99, false, false, {0, 0, 30, 14}},
    };
    for (const TitleCase& c : cases) {
        g.hugs = c.hugs;
        EXPECT_EQ(FlatButton::titleFrame(c.position, g, c.zh), c.expected)
            << "position " << c.position << " hugs " << c.hugs << " zh " << c.zh;
    }
}

// Walks one button through its setters in order, since each expectation depends on the ones
// before: a layer frame stays empty until its content exists, and the image also needs a position
// that shows it.
TEST(FlatButtonLayout, LayersFollowTitleImageAndPosition)
{
    FlatButton button;
    button.resize(120, 40);
    EXPECT_TRUE(button.titleLayerFrame().isEmpty());
    button.setTitle("Connect");
    EXPECT_FALSE(button.titleLayerFrame().isEmpty());
    EXPECT_TRUE(button.imageLayerFrame().isEmpty());
    // A new QPixmap has undefined contents, so it is filled before use.
    QPixmap image(16, 16);
    image.fill(Qt::black);
    button.setImage(image);
    EXPECT_TRUE(button.imageLayerFrame().isEmpty()) << "no image position";
    button.setImagePosition(FlatButton::ImageLeft);
    EXPECT_FALSE(button.imageLayerFrame().isEmpty());
    // A copy taken before the spacing changes, to compare with the frame after it.
    const QRectF title = button.titleLayerFrame();
    button.setSpacing(10);
    EXPECT_NE(button.titleLayerFrame(), title) << "spacing re-lays out the title";
    button.setImagePosition(FlatButton::ImageOnly);
    EXPECT_TRUE(button.titleLayerFrame().isEmpty()) << "image only has no title layer";
}

// ---- FlatButton behaviour -----------------------------------------------------------------

TEST(FlatButton, ClicksFlipStateAndSendTheAction)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* button = new FlatButton(&parent);
    button->setGeometry(10, 10, 80, 30);
    QSignalSpy clicked(button, &QPushButton::clicked);

    // Pointer-inside flag clear: a press does nothing.
    leave(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(button->state(), 0);

    // Toggle button: each completed click flips the state.
    enter(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button->state(), 1);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button->state(), 0);

    // Momentary: on only while pressed.
    button->setMomentary(true);
    // Press and release are sent apart here because the momentary state can be observed just
    // between them; after a whole click it would already be back at 0.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button->state(), 1);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button->state(), 0);
    // Two toggle clicks and one momentary click make three; the first click, sent with the flag
    // clear, does not count.
    EXPECT_EQ(clicked.count(), 3);

    // Press, drag out, release: no action, state as before.
    button->setMomentary(false);
    // The state is 0 at this point, so a wrong flip on the cancelled click would show up as 1.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    leave(button);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(150, 80));
    EXPECT_EQ(clicked.count(), 3);
    EXPECT_EQ(button->state(), 0);

    // The flag is shared: entering another flat button lets this one act.
    FlatButton other(&parent);
    // The flag is clear from the leave above, so the click below can be accepted just because of
    // this call. The second button is declared after its parent and is therefore destroyed first,
    // which takes it out of the parent's children before the parent deletes those.
    enter(&other);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 4);
}

TEST(FlatButton, DisabledButtonLetsClicksThroughAndKeepsItsAlpha)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* button = new FlatButton(&parent);
    button->setGeometry(10, 10, 80, 30);
    EXPECT_EQ(parent.childAt(20, 20), button);
    button->setEnabled(false);
    // The point (20, 20) lies inside the button's rectangle, which starts at (10, 10), so nullptr
    // means the button is left out of hit testing and not that the point missed it.
    EXPECT_EQ(parent.childAt(20, 20), nullptr) << "a disabled button is not hit";
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0) << "alpha is fixed at creation";
    // Sets the pointer flag, so that a missing click below is due to the disabled state and not to
    // the flag. The click goes straight to the button, bypassing the hit test checked above.
    enter(button);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 0);
}

TEST(FlatButton, ColoursAnimateOnlyWhenTheyChange)
{
    FlatButton button;
    button.setOffAnimateDuration(0.2);
    button.setOnAnimateDuration(0.2);
    button.setBackgroundNormalColor(Qt::blue);
    // No event loop runs between the setter and this check, so the animation has had no time to
    // finish.
    EXPECT_TRUE(button.isAnimating(FlatButton::Background));
    // The layer's own colour jumps to the new value at once, even while the animation is still
    // running. The colour on show is compared below, after the animations are removed, when it
    // must agree with the layer.
    EXPECT_EQ(button.layerColor(FlatButton::Background), QColor(Qt::blue));
    button.removeAllAnimations();
    EXPECT_FALSE(button.isAnimating(FlatButton::Background));
    EXPECT_EQ(button.shownColor(FlatButton::Background), QColor(Qt::blue));
    button.setBackgroundNormalColor(Qt::blue);
    EXPECT_FALSE(button.isAnimating(FlatButton::Background)) << "same colour, no animation";
    button.setBackgroundHighlightColor(Qt::green);
    button.setState(1);
    EXPECT_EQ(button.layerColor(FlatButton::Background), QColor(Qt::green));
    // Goes from 1 to 5, so the colour has to change back from the highlight to the normal one for
    // the check to pass.
    button.setState(5); // any state but 1 is off
    EXPECT_EQ(button.layerColor(FlatButton::Background), QColor(Qt::blue));
}

TEST(FlatButton, ConnectButtonBorderFollowsThePointer)
{
    FlatButton button;
    button.setIdentifier("connectButton");
    enter(&button);
    // The cast cuts 0.85 * 255 = 216.75 down to an alpha of 216; rounding to 217 in the button
    // would make this comparison fail.
    EXPECT_EQ(button.borderNormalColor(), QColor(2, 101, 145, int(0.85 * 255)));
    EXPECT_EQ(button.borderHighlightColor(), QColor(2, 101, 145, int(0.85 * 255)));
    leave(&button);
    EXPECT_EQ(button.borderNormalColor(), QColor(159, 159, 159, int(0.85 * 255)));
}

// ---- Formatters ---------------------------------------------------------------------------

struct FormatterCase
{
    bool dotAllowed; // PinOrIpFormatter
    int limit;
    QString original;
    QString proposed;
    // Position of the caret after the edit. Together with selectionStart it marks the inserted
    // text: for "ab" to "ab " with caret 3 and start 2 that is the single space.
    int caret;
    int selectionStart;
    bool accepted;
    // Tells which rule refused the edit. A text that is too long is refused without a message, so
    // accepted and characterError can both be false.
    bool characterError;
};

TEST(Formatters, EditsAreCheckedByLengthAndInsertedCharacters)
{
    const QString chinese = QString::fromUtf8("不是数字和字母");
    // The length rule looks at the whole proposed text: 15 characters pass a limit of 15 and 16 do
    // not. The character rule looks at the inserted range, so a paste with one bad character fails
    // entirely, and a deletion, whose range is empty, has nothing to check. The dot is the one
    // difference between the two formatters that the table covers.
    const FormatterCase cases[] = {
        {true, 15, "", "", 0, 0, true, false},
        {true, 15, "192.168.100.10", "192.168.100.101", 15, 14, true, false},
        {true, 15, "192.168.100.101", "192.168.100.1011", 16, 15, false, false},
        {true, 15, "ab", "abc", 3, 2, true, false},
        {true, 15, "ab", "ab ", 3, 2, false, true},
        {true, 15, "ab", "ab-", 3, 2, false, true},
        {true, 15, "ab", QString::fromUtf8("abé"), 3, 2, false, true},
        {true, 15, "", "12 34", 5, 0, false, true}, // pasted with a space: refused as a whole
        {true, 15, "abc", "ab", 2, 2, true, false}, // a deletion inserts nothing
        {false, 8, "1a", "1a.", 3, 2, false, true},
        {true, 8, "1a", "1a.", 3, 2, true, false},
        {false, 8, "ABCD123", "ABCD1234", 8, 7, true, false},
        {false, 8, "ABCD1234", "ABCD12345", 9, 8, false, false},
        {false, 0, "", "a", 1, 0, false, false}, // a limit never set refuses every text
    };
    for (const FormatterCase& c : cases) {
        // Starts with a text that neither outcome produces, so the comparison below also proves
        // that the formatter clears the message when it accepts an edit or refuses it for length.
        QString error = "untouched";
        bool accepted;
        if (c.dotAllowed) {
            PinOrIpFormatter f;
            f.setInputMaxLength(c.limit);
            accepted = f.isPartialStringValid(c.proposed, c.caret, c.original, c.selectionStart, &error);
        } else {
            PinFormatter f;
            f.setInputMaxLength(c.limit);
            accepted = f.isPartialStringValid(c.proposed, c.caret, c.original, c.selectionStart, &error);
        }
        EXPECT_EQ(accepted, c.accepted) << c.proposed.toStdString();
        EXPECT_EQ(error, c.characterError ? chinese : QString()) << c.proposed.toStdString();
    }
}

TEST(Formatters, FieldShowsTheUpperCaseValueOnceEditingEnds)
{
    QLineEdit field;
    PinOrIpFormatter formatter;
    formatter.setInputMaxLength(15);
    formatter.attach(&field);
    // The keys arrive one at a time, so the space is refused alone and the rest is kept, unlike
    // the pasted "12 34" in the table above, which is lost as a whole.
    QTest::keyClicks(&field, "ab c.1");
    EXPECT_EQ(field.text(), "abc.1") << "the space is refused";
    EXPECT_EQ(formatter.getObjectValue(field.text()), "ABC.1");
    // The signal is emitted by hand because the field is not shown and no focus change or Return
    // key ends the editing. Until then the field keeps the text as typed, while getObjectValue
    // already answers in upper case.
    emit field.editingFinished();
    EXPECT_EQ(field.text(), "ABC.1");
    QTest::keyClicks(&field, "0123456789");
    // The 5 characters of "ABC.1" and the 10 digits add up to exactly 15, so the text reaches the
    // limit without passing it.
    EXPECT_EQ(field.text().size(), 15);
}

// ---- ButtonExpand and TextFieldExpand ------------------------------------------------------

struct GearOwner : ButtonExpandOperator
{
    std::vector<std::string> calls;
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls.push_back("search"); }
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls.push_back("show"); }
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls.push_back("connect"); }
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override { calls.push_back("cast"); }
};

TEST(ButtonExpand, FirstClickActsThenOnlyWithThePointerInside)
{
    // Declared before the buttons so that it outlives them; they hold its address as their
    // delegate.
    GearOwner owner;
    ButtonExpand search, other, unknown;
    search.setIdentifier("searchViewSetButton");
    other.setIdentifier("castViewSetButton");
    unknown.setIdentifier("somethingElse");
    for (ButtonExpand* b : {&search, &other, &unknown})
        b->setButtonExpandDelegate(&owner);

    // firstUseDone belongs to the class and not to one button, so no ButtonExpand may have been
    // pressed earlier in the same process. The assertion stops the test here, as the press without
    // an enter event would otherwise mean nothing.
    ASSERT_FALSE(ButtonExpand::firstUseDone());
    QTest::mousePress(&search, Qt::LeftButton); // no enter event before it
    EXPECT_EQ(owner.calls, std::vector<std::string>{"search"});
    leave(&search);
    QTest::mousePress(&search, Qt::LeftButton);
    EXPECT_EQ(owner.calls.size(), 1u) << "pointer outside";
    enter(&other);
    QTest::mousePress(&other, Qt::LeftButton);
    QTest::mousePress(&unknown, Qt::LeftButton);
    // The search press outside and the press on the unknown identifier add nothing, which leaves
    // one entry for each accepted press, in order.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"search", "cast"}));
}

// Being a QObject as well as a delegate matters for the end of the test below, where the field has
// to notice that its delegate was destroyed.
struct FieldOwner : QObject, TextFieldExpandOperator
{
    std::vector<std::string> calls;
    int lastKey = 0;
    void search_EnterKeyIsUpOperator(int key) override
    {
        calls.push_back("search_enter");
        lastKey = key;
    }
    void search_TextFieldMouseDownOperator(QMouseEvent*) override { calls.push_back("search_click"); }
    void modifyDeviceName_EnterKeyIsUpOperator(int key) override
    {
        calls.push_back("name_enter");
        lastKey = key;
    }
};

TEST(TextFieldExpand, ReturnAndClicksReachTheOwnerByIdentifier)
{
    FieldOwner owner;
    TextFieldExpand field;
    field.setIdentifier("searchDeviceIpOrPinEdit");
    field.setTextFieldExpandDelegate(&owner);
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_TRUE(owner.calls.empty()) << "other keys call nothing";
    QTest::keyClick(&field, Qt::Key_Return);
    ASSERT_EQ(owner.calls, std::vector<std::string>{"search_enter"});
    // The owner is handed 36 and not the value of Qt::Key_Return, so code behind this interface
    // must not compare the number with Qt's key constants.
    EXPECT_EQ(owner.lastKey, 36);

    owner.calls.clear();
    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_TRUE(owner.calls.empty()) << "a click arrives through a 0.1 s timer";
    // Timers fire just while the event loop runs, so the loop is turned until the call shows up.
    // The 2000 ms are an upper bound for slow machines; the wait ends as soon as the condition
    // holds.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !owner.calls.empty(); }, 2000ms));
    EXPECT_EQ(owner.calls, std::vector<std::string>{"search_click"});

    // A field whose identifier is not in the table calls nothing.
    owner.calls.clear();
    TextFieldExpand unknown;
    unknown.setIdentifier("whatever");
    unknown.setTextFieldExpandDelegate(&owner);
    QTest::keyClick(&unknown, Qt::Key_Return);
    QTest::mouseClick(&unknown, Qt::LeftButton);
    // Waits three times the 0.1 s of the click timer, so that a call made late would still be
    // caught.
    testsupport::runMainLoopFor(300ms);
    EXPECT_TRUE(owner.calls.empty());

    // A delegate that has gone away is not called.
    TextFieldExpand name;
    name.setIdentifier("modifyDeviceNameEdit");
    {
        // Destroyed at the closing brace, before the key is sent, while the field still has the
        // delegate set.
        FieldOwner gone;
        name.setTextFieldExpandDelegate(&gone);
    }
    QTest::keyClick(&name, Qt::Key_Return);
    EXPECT_EQ(name.textFieldExpandDelegate(), nullptr);
}

} // namespace

// A click target for QZCustomBtn (outside the anonymous namespace for moc).
class ClickTarget : public QObject
{
    Q_OBJECT
public:
    int hits = 0;
public slots:
    // Has to be a slot, because the button finds it at run time from the name given to setAction.
    void pressed(QZCustomBtn*) { ++hits; }
};

// Catches what the application asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

namespace {

// ---- QZCustomBtn ------------------------------------------------------------------------

TEST(QZCustomBtn, DrawsFallbacksAndFiresOnlyForAReleaseInside)
{
    QWidget parent;
    auto* button = new QZCustomBtn(&parent);
    button->setGeometry(0, 0, 100, 40);
    // Nothing but the geometry has been set, so this look consists of the fallback title, font and
    // colour.
    const QZCustomBtn::Look look = button->currentLook();
    EXPECT_EQ(look.title, QString::fromUtf8("按钮"));
    EXPECT_EQ(look.font.pointSizeF(), 17.0);
    EXPECT_EQ(look.titleColor, QColor(Qt::black));

    ClickTarget target;
    button->setTarget(&target);
    button->setAction("pressed");
    // Press and release are sent apart so that the release can land at x 300, beyond the button's
    // width of 100.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(button->isPressed());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(target.hits, 0) << "released outside";
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(target.hits, 1);
    button->setAction("noSuchAction");
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(target.hits, 1) << "a target that does not answer receives nothing";

    button->setDefaultTitle("Again");
    // The count is taken after the first change of title, so it includes that redraw. Both calls
    // below must leave it alone, which for the radius means that an untouched button already has
    // 0.
    const int redraws = button->redrawRequests();
    button->setDefaultTitle("Again");
    button->setRadius(0);
    EXPECT_EQ(button->redrawRequests(), redraws) << "same values do not redraw";
}

// Rows of the button's picture that carry a line across the title.
int ruledRows(QZCustomBtn* button)
{
    // Rendering into an image of the button's size with a white ground makes dark pixels come from
    // what the button draws, with one image row for each row of the widget.
    QImage image(button->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    button->render(&image);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The count starts again for each row, so a line is recognised by its length within one
        // row and not by the total ink. A line two pixels thick adds two rows to the result.
        int dark = 0;
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
        rows += dark > 100; // a line runs under nearly all of the title, glyph rows do not
    }
    return rows;
}

TEST(QZCustomBtn, DoubleStylesDrawTwoLines)
{
    struct Case
    {
        int style;
        size_t lines;
    };
    const QRectF where(0, 10, 200, 20);
    QFont font;
    font.setPixelSize(16);
    // Styles 2 and 4 get their lines from doubleLines; styles 1 and 3 carry a line as well but get
    // none from this function, which the drawn comparison below confirms.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 2}, Case{3, 0}, Case{4, 2}}) {
        const auto lines = QZCustomBtn::doubleLines("Try again", font, where, c.style);
        ASSERT_EQ(lines.size(), c.lines) << c.style;
        if (c.lines == 2)
            EXPECT_GE(lines[1].y1() - lines[0].y1(), 2.0) << "two apart lines, not one thick one";
    }
    QWidget parent;
    auto* button = new QZCustomBtn(&parent);
    button->setGeometry(0, 0, 200, 40);
    button->setDefaultFont(font);
    // The title must be wider than 100 pixels, or ruledRows would not count its lines at all.
    button->setDefaultTitle("Try again Try again");
    button->setDefaultTitleColor(Qt::black);
    parent.show();
    int rows[5];
    for (int style = 0; style <= 4; ++style) {
        // Style 0 gives the plain picture as the base. The checks compare counts with each other
        // and not with fixed numbers, because the thickness of a line depends on the font in use.
        button->setTextUnderLineStyle(style);
        rows[style] = ruledRows(button);
    }
    EXPECT_GT(rows[1], rows[0]);
    EXPECT_GT(rows[2], rows[1]) << "double underline drawn single";
    EXPECT_GT(rows[3], rows[0]);
    EXPECT_GT(rows[4], rows[3]) << "double strike-through drawn single";
}

TEST(QZCustomBtn, OnlyMaskedCornersAreRounded)
{
    const QRectF bounds(0, 0, 100, 40);
    // The probes lie half a point in from each corner. With radius 10 the top left arc is centred
    // on (10, 10), and (0.5, 0.5) is about 13.4 away from it, so it falls outside a rounded corner
    // but inside a square one.
    const QPainterPath left =
        QZCustomBtn::backgroundPath(bounds, QZCustomBtn::TopLeft | QZCustomBtn::BottomLeft, 10);
    EXPECT_FALSE(left.contains(QPointF(0.5, 0.5))) << "top left is rounded";
    EXPECT_FALSE(left.contains(QPointF(0.5, 39.5))) << "bottom left is rounded";
    EXPECT_TRUE(left.contains(QPointF(99.5, 0.5))) << "top right is square";
    EXPECT_TRUE(left.contains(QPointF(99.5, 39.5))) << "bottom right is square";
    // The text is centred vertically, (40 - 10) / 2 = 15, whatever the alignment. Value 0 starts
    // at the left edge, 1 centres at (100 - 30) / 2 = 35 and 7 ends at the right edge, 100 - 30 =
    // 70.
    EXPECT_EQ(QZCustomBtn::textRect({100, 40}, {30, 10}, 0), QRectF(0, 15, 30, 10));
    EXPECT_EQ(QZCustomBtn::textRect({100, 40}, {30, 10}, 1), QRectF(35, 15, 30, 10));
    EXPECT_EQ(QZCustomBtn::textRect({100, 40}, {30, 10}, 7), QRectF(70, 15, 30, 10));
}

// ---- Long names ---------------------------------------------------------------------------

TEST(ElidedText, LongNamesEndInAnEllipsisWithTheWholeNameAsTooltip)
{
    const QString longName = "Conference Room North Wing Second Floor";
    struct Case
    {
        QString name;
        int width;
        bool elided;
    };
    for (const Case& c :
         {Case{longName, 120, true}, Case{"Room 9", 120, false}, Case{longName, 2000, false}}) {
        QLabel label;
        label.resize(c.width, 24);
        // The label already has its width and is not shown, so set has to shorten the text by
        // itself, without waiting for a resize event.
        ElidedText::set(&label, c.name);
        EXPECT_EQ(ElidedText::fullText(&label), c.name);
        if (c.elided) {
            EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
            EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), c.width);
            // The ellipsis is the single character U+2026, so chopping one character leaves the
            // part of the name that was kept, which must be its beginning.
            EXPECT_TRUE(c.name.startsWith(label.text().chopped(1)));
            EXPECT_EQ(label.toolTip(), c.name);
        } else {
            EXPECT_EQ(label.text(), c.name);
            EXPECT_TRUE(label.toolTip().isEmpty());
        }
    }
    // Widening the label shows the whole name again.
    QWidget parent;
    auto* label = new QLabel(&parent);
    label->resize(100, 24);
    ElidedText::set(label, longName);
    // Qt holds back resize events for hidden widgets. With the window shown, the resize below
    // reaches the label at once, and the text must be worked out again without another call to
    // set.
    parent.show();
    label->resize(2000, 24);
    EXPECT_EQ(label->text(), longName);
    EXPECT_TRUE(label->toolTip().isEmpty());
}

// ---- Rows, cells and the cover -----------------------------------------------------------

TEST(TableRowView, FirstRowAlsoHasATopSeparator)
{
    // The bottom band starts at 40 - 1.5 = 38.5. The vectors are compared in order, so the bottom
    // band has to come first and the top one second.
    EXPECT_EQ(TableRowView::separatorBands({200, 40}, 0),
              (std::vector<QRectF>{QRectF(0, 38.5, 200, 1.5), QRectF(0, 0, 200, 1.5)}));
    EXPECT_EQ(TableRowView::separatorBands({200, 40}, 3), (std::vector<QRectF>{QRectF(0, 38.5, 200, 1.5)}));
    TableRowView history; // made without an index: row 0
    EXPECT_EQ(history.rowIndex(), 0);
    EXPECT_EQ(TableRowView::initRowIndex(2)->rowIndex(), 2);
}

TEST(VerticalTextFieldCell, CentresLowTextAndWhitensOnDarkHighlight)
{
    const QRectF bounds(0, 0, 100, 40);
    // A title 16 high in a cell 40 high moves down by (40 - 16) / 2 = 12, while x and width stay
    // as they were. A title as high as the cell gets no offset.
    EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, QRectF(2, 0, 96, 40), 16),
              QRectF(2, 12, 96, 16));
    EXPECT_EQ(VerticalTextFieldCell::titleRectForBounds(bounds, QRectF(2, 0, 96, 40), 40),
              QRectF(2, 0, 96, 40));
    VerticalTextFieldCell cell;
    // White text needs both conditions: highlighting alone is not enough, and a dark background
    // stops counting once the highlight is gone.
    cell.setHighlighted(true);
    EXPECT_FALSE(cell.drawsWhite());
    cell.setBackgroundStyle(VerticalTextFieldCell::Dark);
    EXPECT_TRUE(cell.drawsWhite());
    cell.setHighlighted(false);
    EXPECT_FALSE(cell.drawsWhite());
}

TEST(IgnoreMouseView, CoverTakesTheClicksOfWhatLiesBeneath)
{
    QWidget window;
    window.resize(200, 200);
    auto* below = new QPushButton(&window);
    below->setGeometry(10, 10, 80, 30);
    auto* cover = new IgnoreMouseView(&window);
    cover->setGeometry(0, 0, 200, 200);
    cover->raise();
    EXPECT_EQ(window.childAt(20, 20), cover);
    // Deleting a child takes it out of the parent's list, so the window does not delete it a
    // second time. The button must then be found again at the same point.
    delete cover;
    EXPECT_EQ(window.childAt(20, 20), below);
}

// ---- Settings pop-up ----------------------------------------------------------------------

QAction* findItem(QMenu* menu, const char* key)
{
    // Searches depth first by object name, testing an item before the contents of its submenu. A
    // name that is not found gives nullptr, and the tests below use the result without a check, so
    // a renamed item crashes them instead of failing an expectation.
    for (QAction* a : menu->actions()) {
        if (a->objectName() == key)
            return a;
        if (a->menu())
            if (QAction* inner = findItem(a->menu(), key))
                return inner;
    }
    return nullptr;
}

TEST(SettingsPopUpMenu, ChecksFollowTheStoredSettings)
{
    UserDefaults& d = UserDefaults::standard();
    struct ModeCase
    {
        std::optional<std::string> stored;
        bool autoOn, needOn;
    };
    // Acceptance and authorisation are not simple opposites: a missing value and an unknown word
    // such as "maybe" leave both items unchecked.
    for (const ModeCase& c : {ModeCase{std::nullopt, false, false}, ModeCase{"true", true, false},
                              ModeCase{"false", false, true}, ModeCase{"maybe", false, false}}) {
        if (c.stored)
            d.setString("VorlixMacClientAutoAccept", *c.stored);
        else
            d.remove("VorlixMacClientAutoAccept");
        SettingsMenuOperator target;
        // Built anew for each case, after the value is stored, because the check marks are
        // expected to match the settings at the time of building.
        auto menu = SettingsPopUpMenu::build(&target);
        EXPECT_EQ(menu->title(), "setButtonMenu");
        EXPECT_EQ(findItem(menu.get(), "VorlixMenuSubItem_AutoAccept")->isChecked(), c.autoOn);
        EXPECT_EQ(findItem(menu.get(), "VorlixMenuSubItem_NeedAuth")->isChecked(), c.needOn);
    }
    // The meaning is reversed from what the setter's name suggests: a stored 0 checks the item,
    // and the other values tried, 1 and 5, leave it unchecked.
    for (auto [stored, on] : {std::pair{0, true}, std::pair{1, false}, std::pair{5, false}}) {
        settings::setKeepAspectValue(stored);
        SettingsMenuOperator target;
        auto menu = SettingsPopUpMenu::build(&target);
        EXPECT_EQ(findItem(menu.get(), "VorlixMenuItem_MaintainAspectRatio")->isChecked(), on) << stored;
    }
    d.remove("kKeepScreenRatioKey");
    SettingsMenuOperator target;
    // The menu is a temporary that lives until the end of the whole expression, so the item found
    // in it is still valid when isChecked is called.
    EXPECT_TRUE(
        findItem(SettingsPopUpMenu::build(&target).get(), "VorlixMenuItem_MaintainAspectRatio")->isChecked())
        << "absent reads as 0";
    QWidget window;
    window.resize(400, 620);
    // The point is measured from the bottom of the window: 620 - 185 = 435, with a fixed 18 from
    // the left.
    EXPECT_EQ(SettingsPopUpMenu::popUpPointInWindow(&window), QPoint(18, 620 - 185));
}

TEST(SettingsPopUpMenu, ItemsWriteTheSettingsAndPost)
{
    UserDefaults& d = UserDefaults::standard();
    // The third name is listened for although no post of it is expected; an unwanted one would
    // then appear in the list compared at the end.
    testsupport::NotificationRecorder recorder(
        {"castRequestSetChange", "maintainAspectRatioSetChange", "changeAspectAtCasting"});
    // A reference and not a copy, so it shows the posts made after this line.
    const std::vector<std::string>& posted = recorder.posted;
    SettingsMenuOperator target;
    auto menu = SettingsPopUpMenu::build(&target);
    findItem(menu.get(), "VorlixMenuSubItem_NeedAuth")->trigger();
    EXPECT_EQ(d.string("VorlixMacClientAutoAccept").value_or(""), "false");
    findItem(menu.get(), "VorlixMenuSubItem_AutoAccept")->trigger();
    EXPECT_EQ(d.string("VorlixMacClientAutoAccept").value_or(""), "true");
    struct AspectCase
    {
        int64_t before, after;
    };
    // One menu serves all three cases, so the item has to read the stored value when triggered and
    // not when built. Zero becomes 1 and anything else tried becomes 0: 5 ends at 0, not at 6 or
    // 4.
    for (const AspectCase& c : {AspectCase{0, 1}, AspectCase{1, 0}, AspectCase{5, 0}}) {
        settings::setKeepAspectValue(c.before);
        findItem(menu.get(), "VorlixMenuItem_MaintainAspectRatio")->trigger();
        EXPECT_EQ(settings::getKeepAspectValue(), c.after) << c.before;
    }
    // Two posts from the acceptance items and three from the aspect cases, in the order of the
    // triggers.
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "castRequestSetChange", "castRequestSetChange", "maintainAspectRatioSetChange",
                          "maintainAspectRatioSetChange", "maintainAspectRatioSetChange"}));
}

TEST(SettingsPopUpMenu, LogItemRevealsTheFolderOfTheLogFiles)
{
    UrlCatcher catcher;
    // Takes over the opening of file addresses, so no file manager appears during the test. The
    // slot is found by its name, "open".
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    SettingsMenuOperator target;
    auto menu = SettingsPopUpMenu::build(&target);
    findItem(menu.get(), "VorlixMenuItem_Log")->trigger();
    // The handler is removed before the catcher goes out of scope, so that later tests do not send
    // addresses to a destroyed object.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(
        catcher.opened,
        QStringList{QUrl::fromLocalFile(QString::fromStdString(VorlixGlobal::appCachePath())).toString()});
}

} // namespace

#include "ControlsTest.moc"

namespace {

// ---- Links named by a user default ----------------------------------------------------------

TEST(LinkTarget, ItemsOpenTheirWebPageOrAreHidden)
{
    struct Case
    {
        std::optional<std::string> stored;
        bool shown;
    };
    UrlCatcher catcher;
    // Both web schemes are caught, so an accepted address ends in the catcher and does not start a
    // browser.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    for (const Case& c :
         {Case{std::nullopt, false}, Case{"", false}, Case{"file:///etc/passwd", false},
          Case{"javascript:alert(1)", false}, Case{"/usr/bin/xterm", false},
          Case{"https://help.example.com/cast", true}, Case{"http://intranet.local/help", true}}) {
        UserDefaults& d = UserDefaults::standard();
        // Clears what the previous case stored; without it the case with no value would see an old
        // one.
        d.remove("VorlixHelpURL");
        if (c.stored)
            d.setString("VorlixHelpURL", *c.stored);
        catcher.opened.clear();
        QMenu menu;
        QAction* item = menu.addAction("Help");
        QPushButton button("Privacy policy");
        // The answer from bind must agree with the visibility it sets. Of the values tried, just
        // those with an http or https scheme are accepted; an empty text, a file address, a script
        // and a bare path are refused.
        EXPECT_EQ(LinkTarget::bind(item, "VorlixHelpURL"), c.shown) << c.stored.value_or("(none)");
        EXPECT_EQ(LinkTarget::bind(&button, "VorlixHelpURL"), c.shown);
        EXPECT_EQ(item->isVisible(), c.shown);
        EXPECT_EQ(button.isHidden(), !c.shown);
        // Both are fired in the refused cases too, since code can still trigger an item that is
        // hidden, and nothing may open then.
        item->trigger();
        button.click();
        // An accepted address arrives twice, once from the menu item and once from the button.
        EXPECT_EQ(catcher.opened.size(), c.shown ? 2 : 0) << c.stored.value_or("(none)");
        if (c.shown)
            EXPECT_EQ(catcher.opened[0].toStdString(), *c.stored);
    }
    // Leaves neither the stored address nor the handlers behind for tests that run later in the
    // same process.
    UserDefaults::standard().remove("VorlixHelpURL");
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

} // namespace
