#pragma once

#include "sync/core/transformmodeliteminterface.h"
#include "sync/core/transforms/transform.h"

#include <QString>

// One file-name fix of the transform index that failed, as a row of the
// synchronisation errors' list: its path before the fix (1), a short
// description of its kind (234234), why it failed and what helps (999,
// %1 the product name) and the transform's id (9999). Keeps the transform
// alive. GUI thread.
class transformmodelitem : public transformmodeliteminterface
{
public:
    transformmodelitem(transforms::transform_ptr tr, const QString &productName);

    int id() const override { return m_transform->id(); }
    int itemType() const override { return FixItem; }

    const transforms::transform_ptr &transform() const { return m_transform; }

    // The short description of a fix of that kind, for a folder or a file;
    // empty for other kinds.
    static QString shortText(int kind, bool folder);
    static QString longText(bool folder, const QString &productName);

protected:
    QVariant query(int column) const override;

private:
    transforms::transform_ptr m_transform;
    QString m_productName;
};
