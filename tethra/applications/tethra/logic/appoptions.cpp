/*
 * Forwards the application's generic option calls to the options functions, all on the one record
 * held inside ProductOptions. app_options hands out that same record, so changes made through its
 * pointer are what save later writes.
 */
#include "tethra/logic/appoptions.h"

namespace vekt {
namespace tethra {

ProductOptions::ProductOptions() { options_init(&record); }

bool ProductOptions::live() const { return record.live; }

void ProductOptions::init() { options_init(&record); }

void ProductOptions::setDefaults(strview_t dataFolder) { options_set_defaults(&record, dataFolder); }

bool ProductOptions::load(const filename_t& file) { return options_load(&record, file); }

bool ProductOptions::save(const filename_t& file) { return options_save(&record, file); }

void ProductOptions::release() { options_release(&record); }

changecounter_t ProductOptions::changes() const { return record.changes; }

string_t* ProductOptions::lastVersion() { return &record.lastVersion; }

void ProductOptions::setFeedbackCounter(int32_t count) { record.feedbackCounter = count; }

options_t* app_options() {
  Application* app = Application::instance();
  // The checked cast gives null when the application holds no options or another kind, so callers
  // must test the result.
  auto* held = app ? dynamic_cast<ProductOptions*>(app->options()) : nullptr;
  return held ? &held->record : nullptr;
}

}  // namespace tethra
}  // namespace vekt
