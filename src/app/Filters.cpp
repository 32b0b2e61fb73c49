/*
 * Keeps the search filters picked for each site and offers them in a drop-down menu beside the
 * keywords. The picks live in siteFilters, a map from site id to filter id to choice id, and
 * everything else follows from it: the menu is rebuilt from it when the site changes, and a click
 * changes it and then refreshes the button. Reading the settings refills the map and rebuilds the
 * menu, so sites.sites has to be loaded by then. Writing turns each site's picks back into one
 * line of text.
 */
#include "app/unLumora.h"

#include "platform/io/SettingsFile.h"
#include "platform/ui/Panel.h"

#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QToolButton>

namespace
{

const QString kFilters = QStringLiteral("Filters");

// "size=large,type=photo": ids are letters, digits, "-" and "_", so nothing needs quoting.
QMap<QString, QString> fnParseChoices(const QString &text)
{
    QMap<QString, QString> out;
    for (const QString &pair : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Above 0, not at least 0: a pair without "=" or with nothing before it is dropped.
        // "size=large,=x,type" gives only size → large; of a repeated id the last one wins.
        if (eq > 0)
            out.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
    }
    return out;
}

// The inverse of fnParseChoices. The map is walked in key order, so equal choices give equal text,
// and no choices give an empty one.
QString fnWriteChoices(const QMap<QString, QString> &choices)
{
    QStringList pairs;
    for (auto it = choices.cbegin(); it != choices.cend(); ++it)
        pairs += it.key() + QLatin1Char('=') + it.value();
    return pairs.join(QLatin1Char(','));
}

} // namespace

// What the chosen profile offers, one choice per filter at most; placed with the keywords
// box (prArrangeClient).
void TfmLumora::prCreateFilters()
{
    sbFilters = new QToolButton(pnKeys);
    sbFilters->setObjectName(QStringLiteral("sbFilters"));
    sbFilters->setText(QStringLiteral("Фильтры"));
    sbFilters->setPopupMode(QToolButton::InstantPopup);
    sbFilters->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // As the other buttons of the panel: the keyboard goes from the keywords to the site box.
    sbFilters->setFocusPolicy(Qt::NoFocus);
    pmFilters = new QMenu(sbFilters);
    pmFilters->setObjectName(QStringLiteral("pmFilters"));
    sbFilters->setMenu(pmFilters);
    connect(cbSite, &QComboBox::currentIndexChanged, this, [this] { prUpdateFilters(); });
    prUpdateFilters();
}

void TfmLumora::prUpdateFilters()
{
    // prReadFilters ends here too; without a menu the choices it read simply stay in siteFilters.
    if (!pmFilters)
        return;
    // The submenus are the menu's children, not actions it owns: clear() leaves them.
    qDeleteAll(pmFilters->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    pmFilters->clear();
    const int index = cbSite->currentIndex();
    // The rows of cbSite are taken to follow sites.sites one to one; index -1 means no site is
    // selected.
    const TSiteData *site = index >= 0 && index < sites.sites.size() ? &sites.sites[index] : nullptr;
    const bool offered = site && !site->filters.isEmpty();
    sbFilters->setEnabled(offered);
    if (!offered) {
        sbFilters->setToolTip(QStringLiteral("Этот сайт не предлагает фильтров"));
        prAddCheckFilters();
        return;
    }
    // A copy, because the handlers below outlive this call and its pointer to the site.
    const QString id = site->id;
    const QMap<QString, QString> chosen = siteFilters.value(id);
    // A submenu per filter, named by it: the menu's own section titles are not drawn in
    // every style.
    for (const TSiteFilter &filter : site->filters) {
        QMenu *menu = pmFilters->addMenu(filter.name);
        auto *group = new QActionGroup(menu);
        // At most one choice is ticked, and clicking the ticked one unticks it, which a plain
        // exclusive group would not allow.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        for (const TSiteFilterChoice &choice : filter.choices) {
            QAction *action = menu->addAction(choice.name);
            action->setCheckable(true);
            action->setData(QStringList{filter.id, choice.id});
            group->addAction(action);
            // Ticked before the handler is connected, so restoring a choice does not count as a
            // click.
            action->setChecked(chosen.value(filter.id) == choice.id);
            // Going from "large" to "small" fires this for both actions. An "off" removes only its
            // own choice, so if it comes after "small" was stored, "small" stays.
            connect(action, &QAction::toggled, this, [this, id, filterId = filter.id, choiceId = choice.id](bool on) {
                QMap<QString, QString> &mine = siteFilters[id];
                if (on)
                    mine.insert(filterId, choiceId);
                else if (mine.value(filterId) == choiceId)
                    mine.remove(filterId);
                prTellFilters();
            });
        }
    }
    pmFilters->addSeparator();
    QAction *none = pmFilters->addAction(QStringLiteral("Без фильтров"));
    none->setObjectName(QStringLiteral("opNoFilters"));
    connect(none, &QAction::triggered, this, [this, id] {
        // Removed before the rebuild, which takes its ticks from siteFilters.
        siteFilters.remove(id);
        prUpdateFilters();
    });
    prAddCheckFilters();
    prTellFilters();
}

// The button says what is chosen, so that a search that finds fewer pictures explains itself.
void TfmLumora::prTellFilters()
{
    const int index = cbSite->currentIndex();
    if (index < 0 || index >= sites.sites.size())
        return;
    const TSiteData &site = sites.sites[index];
    const QMap<QString, QString> chosen = siteFilters.value(site.id);
    QStringList told;
    // Only choices the profile still offers are told; a saved id it no longer has adds nothing
    // here.
    for (const TSiteFilter &filter : site.filters) {
        for (const TSiteFilterChoice &choice : filter.choices) {
            if (chosen.value(filter.id) == choice.id)
                told += filter.name + QStringLiteral(": ") + choice.name;
        }
    }
    sbFilters->setText(told.isEmpty() ? QStringLiteral("Фильтры") : QStringLiteral("Фильтры*"));
    sbFilters->setToolTip(told.isEmpty() ? QStringLiteral("Фильтры сайта: не выбраны")
                                         : QStringLiteral("Фильтры сайта: ") + told.join(QStringLiteral(", ")));
}

void TfmLumora::prReadFilters()
{
    siteFilters.clear();
    for (const TSiteData &site : std::as_const(sites.sites)) {
        if (site.filters.isEmpty())
            continue;
        const QMap<QString, QString> chosen = fnParseChoices(ifSettings->readString(kFilters, site.id, QString()));
        if (!chosen.isEmpty())
            siteFilters.insert(site.id, chosen);
    }
    prUpdateFilters();
}

void TfmLumora::prWriteFilters()
{
    QList<QPair<QString, QString>> entries;
    for (const TSiteData &site : std::as_const(sites.sites)) {
        if (site.filters.isEmpty())
            continue;
        // Empty once the choices were cleared; it is still written over an older saved value, or
        // that would come back at the next read.
        const QString value = fnWriteChoices(siteFilters.value(site.id));
        // A profile never filtered leaves the file as it was.
        if (!value.isEmpty() || !ifSettings->readString(kFilters, site.id, QString()).isEmpty())
            entries.append({site.id, value});
    }
    if (!entries.isEmpty())
        ifSettings->writeStrings(kFilters, entries);
}
