// The reference RowStream is compared with: a RowReader whose every block
// has its values picked by a FieldPicker, which is what RowStream gives for
// rows of any shape. Header-only; tests, fuzz targets and benchmarks only.
#ifndef DESKRELAY_HELPDESK_TESTING_PICKING_ROW_READER_H_
#define DESKRELAY_HELPDESK_TESTING_PICKING_ROW_READER_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpdesk/extract.h"
#include "helpdesk/row_reader.h"

namespace deskrelay::helpdesk::testing {

class PickingRowReader {
 public:
  PickingRowReader(std::span<const std::string_view> names, RowStream::FieldsFn onFields)
      : picker_(names),
        views_(names.size()),
        storage_(names.size()),
        onFields_(std::move(onFields)),
        reader_([this](std::string_view block) {
          picker_.pick(block, views_, storage_);
          onFields_(views_);
        }) {}

  void feed(std::string_view chunk) { reader_.feed(chunk); }
  bool complete() const { return reader_.complete(); }
  void restart(bool insideResult) { reader_.restart(insideResult); }
  bool atRowBoundary() const { return reader_.atRowBoundary(); }

 private:
  FieldPicker picker_;
  std::vector<std::string_view> views_;
  std::vector<std::string> storage_;
  RowStream::FieldsFn onFields_;
  RowReader reader_;
};

}  // namespace deskrelay::helpdesk::testing

#endif  // DESKRELAY_HELPDESK_TESTING_PICKING_ROW_READER_H_
