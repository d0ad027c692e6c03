#pragma once

// Qt's item-model tester on every model of the application object, for the
// tests that drive them through it (attach after setup_models).
#include "app/mivraworld.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "support/modeltester.h"

// Declared a friend of MivraWorld, which keeps its models to itself.
inline void attachModelTesters(MivraWorld &world)
{
    for (QAbstractItemModel *model :
         std::initializer_list<QAbstractItemModel *>{world.m_transformModel.get(),
                                                     world.m_mountpointModel.get(),
                                                     world.m_uploadModel.get(),
                                                     world.m_downloadModel.get(),
                                                     world.m_downloadQueueModel.get(),
                                                     world.m_uploadErrorModel.get()}) {
        if (model)
            TestSupport::attachModelTester(model);
    }
}
