#pragma once
// The image processor base: holds the destination, the render window and the host's GPU arguments.

#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"

namespace OFX {

class ImageProcessor : public MultiThread::Processor {
public:
    explicit ImageProcessor(ImageEffect& effect);
    ~ImageProcessor() override = default;

    void setDstImg(Image* v) { _dstImg = v; }
    void setRenderWindow(OfxRectI rect) { _renderWindow = rect; }
    // Takes the GPU flags and, for each mode that is on, its queue.
    void setGPURenderArgs(const RenderArguments& args);

    void multiThreadFunction(unsigned int threadId, unsigned int nThreads) override;

    virtual void preProcess() {}
    virtual void processImagesCUDA() {}
    virtual void processImagesOpenCL() {}
    virtual void processImagesMetal() {}
    virtual void multiThreadProcessImages(OfxRectI window) {}
    virtual void postProcess() {}
    // preProcess, the worker of the GPU mode that is on (host threads otherwise), postProcess.
    virtual void process();

protected:
    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{0, 0, 0, 0};
    bool _isEnabledOpenCLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    void* _pOpenCLCmdQ = nullptr;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
};

} // namespace OFX
