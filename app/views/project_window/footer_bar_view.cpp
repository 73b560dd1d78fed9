/*
 * Builds the footer row of two check boxes, two menus and a summary label, and keeps it in step
 * with the settings. A user's change is written to AppSettings, whose change signals lead to
 * showSettings(), which sets the controls from the stored values again. The summary takes its own
 * path: m_refresh runs refresh(), which calls the function given to the constructor and hands the
 * text, colour and warning flag to the label.
 */
#include "app/views/project_window/footer_bar_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>

#include <algorithm>

#include "app/services/app_settings.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/view_style.h"
#include "engine/proxies/proxy_settings.h"

namespace ardentwick {

// The summary at the trailing end: wrapped over up to three lines where the controls leave it
// too little room for one, and only then shortened with "…", whole in its tooltip.
class SummaryLabel : public ElidedLabel {
 public:
  explicit SummaryLabel(QWidget* parent) : ElidedLabel(parent) {
    setObjectName(QStringLiteral("footerSummary"));
    // Ignored disregards the label's width hint, so a long summary can't widen the bar; the label
    // gets what the layout has left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setElideMode(Qt::ElideRight);
    setHorizontalAlignment(Qt::AlignRight);
    setMaximumLines(3);
  }

  void set(const QString& text, const QColor& color, bool warning) {
    // The flag isn't compared, as refresh() picks it and the colour by the same condition. m_color
    // starts out invalid, so the first call with a valid colour goes through even when the text is
    // empty.
    if (text == this->text() && color == m_color) return;
    m_color = color;
    m_warning = warning;
    ViewStyle::setTextColor(this, color);
    setText(text);
    setToolTip(text);
  }
  bool isWarning() const { return m_warning; }

 private:
  QColor m_color;
  bool m_warning = false;
};

FooterBarView::FooterBarView(AppSettings& settings, Summary summary, QWidget* parent)
    : QFrame(parent),
      m_settings(settings),
      m_summary(std::move(summary)),
      m_refresh(kRefreshInterval, [this] { refresh(); }) {
  setObjectName(QStringLiteral("footerBar"));
  // Without this a child widget doesn't paint its own background, and the darker colour set below
  // would not show.
  setAutoFillBackground(true);
  QPalette bar = palette();
  bar.setColor(QPalette::Window, palette().color(QPalette::Window).darker(104));
  setPalette(bar);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(FooterBar::kHorizontalInset, FooterBar::kVerticalInset,
                          FooterBar::kHorizontalInset, FooterBar::kVerticalInset);
  row->setSpacing(FooterBar::kSpacing);
  outer->addLayout(row);

  m_makeProxies = new QCheckBox(QString::fromUtf8(FooterBar::kMakeProxies), this);
  m_makeProxies->setObjectName(QStringLiteral("makeProxies"));
  connect(m_makeProxies, &QCheckBox::toggled, this,
          [this](bool on) { m_settings.setMakeProxies(on); });
  m_codec = new QComboBox(this);
  m_codec->setObjectName(QStringLiteral("proxyFormat"));
  m_codec->setAccessibleName(QString::fromUtf8(FooterBar::kProxyFormat));
  for (ProxyCodec codec : ProxyCodecs::kAllCases) {
    // The enum's number goes along as item data, so the handler and showSettings() find an entry
    // by its value, not by its position.
    m_codec->addItem(QString::fromUtf8(ProxyCodecs::displayName(codec)), static_cast<int>(codec));
  }
  // activated comes from a user's choice, not from setCurrentIndex(), so showSettings() can set
  // the menu without writing the setting back.
  connect(m_codec, &QComboBox::activated, this, [this](int index) {
    m_settings.setProxyCodec(static_cast<ProxyCodec>(m_codec->itemData(index).toInt()));
  });
  m_scale = new QComboBox(this);
  m_scale->setObjectName(QStringLiteral("proxySize"));
  m_scale->setAccessibleName(QString::fromUtf8(FooterBar::kProxySize));
  m_scale->setToolTip(QString::fromUtf8(FooterBar::kProxySizeHelp));
  for (ProxyScale scale : ProxyScales::kAllCases) {
    m_scale->addItem(QString::fromUtf8(ProxyScales::displayName(scale)), static_cast<int>(scale));
  }
  connect(m_scale, &QComboBox::activated, this, [this](int index) {
    m_settings.setProxyScale(static_cast<ProxyScale>(m_scale->itemData(index).toInt()));
  });
  m_saveReports = new QCheckBox(QString::fromUtf8(FooterBar::kSaveReport), this);
  m_saveReports->setObjectName(QStringLiteral("saveReport"));
  connect(m_saveReports, &QCheckBox::toggled, this,
          [this](bool on) { m_settings.setSaveReports(on); });
  // The list's type is spelled out because check boxes and combo boxes have no common pointer type
  // to deduce.
  for (QWidget* control :
       std::initializer_list<QWidget*>{m_makeProxies, m_codec, m_scale, m_saveReports}) {
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(control);
  }
  // The summary takes all the room the controls leave and keeps its text at the trailing end.
  m_label = new SummaryLabel(this);
  row->addWidget(m_label, 1);

  connect(&m_settings, &AppSettings::makeProxiesChanged, this, &FooterBarView::showSettings);
  connect(&m_settings, &AppSettings::proxyCodecChanged, this, &FooterBarView::showSettings);
  connect(&m_settings, &AppSettings::proxyScaleChanged, this, &FooterBarView::showSettings);
  connect(&m_settings, &AppSettings::saveReportsChanged, this, &FooterBarView::showSettings);
  // These come last because they write to widgets made above: showSettings() to the four controls,
  // refresh() to the label.
  showSettings();
  refreshNow();
}

void FooterBarView::showSettings() {
  // setChecked() emits toggled too, which would write the shown value back into the settings. The
  // blockers hold until this method returns; the menus need none.
  const QSignalBlocker blockProxies(m_makeProxies);
  const QSignalBlocker blockReports(m_saveReports);
  m_makeProxies->setChecked(m_settings.makeProxies());
  m_saveReports->setChecked(m_settings.saveReports());
  // findData() gives -1 for a value without an entry, and the menu then shows no choice.
  m_codec->setCurrentIndex(m_codec->findData(static_cast<int>(m_settings.proxyCodec())));
  m_scale->setCurrentIndex(m_scale->findData(static_cast<int>(m_settings.proxyScale())));
  const bool enabled = FooterBar::proxyChoicesEnabled(m_settings.makeProxies());
  m_codec->setEnabled(enabled);
  m_scale->setEnabled(enabled);
}

void FooterBarView::scheduleRefresh() { m_refresh.request(); }

void FooterBarView::refreshNow() { m_refresh.now(); }

void FooterBarView::refresh() {
  const FooterBar::Summary summary = m_summary();
  m_label->set(QString::fromStdString(summary.text),
               summary.isWarning ? ViewStyle::kFailureRed : ViewStyle::secondary(this),
               summary.isWarning);
}

QString FooterBarView::summaryText() const { return m_label->text(); }
bool FooterBarView::summaryIsWarning() const { return m_label->isWarning(); }

}  // namespace ardentwick
