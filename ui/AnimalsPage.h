#pragma once

#include "Animals.h"

#include <QWidget>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QSplitter;
class TGridSearch;
class TStringGrid;
class Workspace;

// The Animals page: one row per EID of the stored scans with its last weight and gain; the
// animal chosen shows its weighings and a chart of them over time.
class AnimalsPage : public QWidget
{
    Q_OBJECT
public:
    AnimalsPage(Workspace &workspace, QWidget *parent = nullptr);

    // Reads the animals from the store again and fills the grid; false (the reason shown in
    // the counts line) when the store cannot be read.
    bool showAnimals();
    // The weighings and chart of one EID, read from the store.
    void showAnimal(const QString &eid);
    const std::vector<AnimalRow> &animals() const { return m_list.rows; }
    const std::vector<Weighing> &weighings() const { return m_weighings; }
    const QString &shownEid() const { return m_eid; }

    QWidget *header = nullptr;
    QLabel *counts = nullptr;
    TGridSearch *search = nullptr;
    TStringGrid *grid = nullptr;
    QSplitter *split = nullptr;
    QLabel *animalTitle = nullptr;
    QPushButton *showScansButton = nullptr;
    TStringGrid *weighingsGrid = nullptr;
    QChartView *chartView = nullptr;

    QPushButton *compareButton = nullptr;

signals:
    void showEidScans(const QString &eid);
    // Two sessions to compare, chosen in the dialog the window opens.
    void compareRequested();

private:
    void animalOfRow(int row);
    void drawChart();

    Workspace &m_workspace;
    AnimalList m_list;
    QString m_eid;
    std::vector<Weighing> m_weighings;
};

// A stored date as its calendar day, "yyyy-MM-dd"; empty for none.
QString animalDateText(TDateTime date);
// A weight or gain with one decimal, a daily gain with three; empty for none.
QString kgText(const std::optional<double> &kg, int decimals = 1);
