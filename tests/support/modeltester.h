#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>

// Qt's item-model tester on the models a test drives. A model that breaks
// the item-model contract (an index it does not stand behind, a count out of
// step with its change signals) crashes its views in ways the sanitizer
// build hides, since the bad read happens inside Qt's uninstrumented
// libraries; the tester stops the test at the breach instead, with Qt's
// message, whether the change came from a key press, a reply or a timer.
//
// attachModelTester puts a tester in Fatal mode on the model and, through
// each proxy's source, on every model below it (a proxy is tested apart
// from its source: each keeps its own side of the contract). Attach once
// the proxies have their sources. A tester is a child of the model it
// checks and goes with it; a model that has one gets no second.
// Header only: the tests link QtTest already; the test service does not.
namespace TestSupport {

inline void attachModelTester(QAbstractItemModel *model)
{
    for (QAbstractItemModel *at = model; at;) {
        if (!at->findChild<QAbstractItemModelTester *>(QString(), Qt::FindDirectChildrenOnly))
            new QAbstractItemModelTester(at,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal,
                                         at);
        auto *proxy = qobject_cast<QAbstractProxyModel *>(at);
        at = proxy ? proxy->sourceModel() : nullptr;
    }
}

} // namespace TestSupport
