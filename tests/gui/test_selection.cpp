#include "TestMain.h"
#include <QObject>
class TestSelection : public QObject
{
    Q_OBJECT
};
LUMORA_TEST_MAIN(TestSelection)
#include "test_selection.moc"
