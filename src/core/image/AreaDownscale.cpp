#include "core/image/AreaDownscale.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessary::AreaDownscale {

namespace {

// What one source line (a row or a column) gives a target line: its index and its share of the target's area.
struct Share {
    int source = 0;
    float weight = 0;
};

// For each target index, the source indices it covers and how much of each, the shares adding up to 1.
std::vector<std::vector<Share>> sharesFor(int sourceLength, int targetLength)
{
    std::vector<std::vector<Share>> shares(static_cast<size_t>(targetLength));
    const double scale = double(sourceLength) / targetLength;
    for (int target = 0; target < targetLength; ++target) {
        const double begin = target * scale;
        const double end = std::min(double(sourceLength), (target + 1) * scale);
        for (int source = int(std::floor(begin)); source < sourceLength && source < end; ++source) {
            const double covered = std::min(end, source + 1.0) - std::max(begin, double(source));
            if (covered > 0)
                shares[size_t(target)].push_back(Share{source, float(covered / scale)});
        }
    }
    return shares;
}

int channelsOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_RGB888:
        return 3;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return 4;
    default:
        return 0;
    }
}

// The columns of every target pixel as one flat table: where its source columns start, how many there are,
// and their shares, `stride` places for each target pixel.
struct ColumnTable {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    size_t stride = 0;
};

ColumnTable columnTable(int sourceLength, int targetLength)
{
    const auto shares = sharesFor(sourceLength, targetLength);
    ColumnTable table;
    for (const auto& target : shares)
        table.stride = std::max(table.stride, target.size());
    table.first.resize(shares.size());
    table.count.resize(shares.size());
    table.weights.assign(shares.size() * table.stride, 0.0f);
    for (size_t x = 0; x < shares.size(); ++x) {
        table.first[x] = shares[x].empty() ? 0 : shares[x].front().source;
        table.count[x] = int(shares[x].size());
        for (size_t i = 0; i < shares[x].size(); ++i)
            table.weights[x * table.stride + i] = shares[x][i].weight;
    }
    return table;
}

template <int channels> void scaleInto(const QImage& image, QImage& result)
{
    const int width = result.width();
    const auto rows = sharesFor(image.height(), result.height());
    const ColumnTable columns = columnTable(image.width(), width);
    const size_t sourceValues = size_t(image.width()) * channels;
    // One target row at a time: the covered source rows summed into whole-width sums, then the sums of
    // each target pixel's columns.
    std::vector<float> sums(sourceValues);
    for (int y = 0; y < result.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (const Share& row : rows[size_t(y)]) {
            // Local and unaliased, so that the loop is vectorised.
            const uchar* __restrict line = image.constScanLine(row.source);
            float* __restrict sum = sums.data();
            const float weight = row.weight;
            for (size_t i = 0; i < sourceValues; ++i)
                sum[i] += weight * float(line[i]);
        }
        uchar* __restrict out = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* sum = sums.data() + size_t(columns.first[size_t(x)]) * channels;
            const float* weight = columns.weights.data() + size_t(x) * columns.stride;
            float pixel[channels] = {};
            for (int i = 0; i < columns.count[size_t(x)]; ++i, sum += channels) {
                for (int c = 0; c < channels; ++c)
                    pixel[c] += weight[i] * sum[c];
            }
            for (int c = 0; c < channels; ++c)
                out[x * channels + c] = uchar(std::min(pixel[c] + 0.5f, 255.0f));
        }
    }
}

} // namespace

QImage scaled(const QImage& image, int width, int height)
{
    const int channels = channelsOf(image.format());
    if (channels == 0 || width < 1 || height < 1 || width > image.width() || height > image.height())
        return {};
    QImage result(width, height, image.format());
    if (result.isNull())
        return {};
    result.setColorSpace(image.colorSpace());
    switch (channels) {
    case 1:
        scaleInto<1>(image, result);
        break;
    case 3:
        scaleInto<3>(image, result);
        break;
    default:
        scaleInto<4>(image, result);
        break;
    }
    return result;
}

} // namespace tessary::AreaDownscale
