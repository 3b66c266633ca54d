// The file directory shown as a plain list of the kvfiles rows in index
// order, until the directory is shown as a data window.
#pragma once

#include <QTableWidget>
#include <cstdint>
#include <vector>

namespace kv::app {

class Shell;

class DirectoryList : public QTableWidget {
    Q_OBJECT
  public:
    DirectoryList(Shell &shell, QWidget *parent);

    // Reads every row of the directory's table in index order and selects
    // the row of the record (the first row when it is not listed).
    void reload(int32_t select_record);
    int32_t record_of_row(int row) const;

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void selection_moved();

    Shell &shell_;
    std::vector<int32_t> records_;
};

}  // namespace kv::app
