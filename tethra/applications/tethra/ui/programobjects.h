#pragma once
// What the windows take from the program: the long-lived objects that its
// start makes in a fixed order. The program's application class fills it
// in; each object is null until start has made it.

namespace vekt {

class CameraWeftModel;
class NodeWeftModel;
class PhotoWeftModel;

namespace tethra {

class Actions;
class Arguments;
class Logic;
class MainWindow;

class ProgramObjects {
 public:
  virtual ~ProgramObjects();
  virtual Actions* actions() const = 0;
  virtual Arguments* arguments() const = 0;
  virtual Logic* logic() const = 0;
  virtual CameraWeftModel* cameraModel() const = 0;
  virtual NodeWeftModel* nodeModel() const = 0;
  virtual PhotoWeftModel* photoModel() const = 0;
  virtual MainWindow* mainWindow() const = 0;
};

// The running program's, or null when the application object is none.
ProgramObjects* program_objects();

}  // namespace tethra
}  // namespace vekt
