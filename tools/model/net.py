"""The polyphonic network: a fixed spectral front end and a small convolutional trunk.

Front end (no trained weights): the window is clipped and analysed by four short-time spectra whose
frames are centred on the model frames (sample 256 f + 128): 186 ms windows after decimation by 16
for the low notes, 46 ms after decimation by 4 and 2 for the middle, 12 ms at the full rate for the
top and the note starts. Fixed matrices map the magnitudes onto a grid of three bins per semitone
from A0 (bin 3k + 1 on semitone k) and onto one bin per semitone. For every semitone the trunk sees
five fine bins around each of its harmonics 0.5 .. 6 (harmonic stacking), so one small network
shared by all pitches sees every partial of a note at once.
"""
import math

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

from common import FRAMES, HOP, LOWEST_MIDI, SAMPLE_RATE, SEMITONES, WINDOW_SAMPLES

FINE_BINS = 300                      # three per semitone, semitone 0 .. 99 (about 8 kHz)
HARMONICS = [0.5, 1, 2, 3, 4, 5, 6]
OFFSETS = [int(round(36 * math.log2(h))) for h in HARMONICS]   # -36 0 36 57 72 84 93
MAX_FFT = 4096


def midi_hz(m):
    return 440.0 * 2.0 ** ((m - 69.0) / 12.0)


def mapping(df, centres_hz, lo_bin, hi_bin):
    """Weights from FFT bins lo..hi-1 (spacing df Hz) onto the given centre frequencies: linear
    interpolation where the FFT is coarser than the target grid, triangular averaging where finer."""
    freqs = np.arange(lo_bin, hi_bin) * df
    w = np.zeros((hi_bin - lo_bin, len(centres_hz)), np.float32)
    for j, fc in enumerate(centres_hz):
        half = max(fc * (2 ** (1 / 36) - 1), df)
        col = np.maximum(0.0, 1.0 - np.abs(freqs - fc) / half)
        if col.sum() > 0 and fc < SAMPLE_RATE / 2:
            w[:, j] = col / col.sum()
    return w


def lowpass(taps, cutoff_hz):
    n = np.arange(taps) - (taps - 1) / 2
    h = np.sinc(2 * cutoff_hz / SAMPLE_RATE * n) * np.hanning(taps + 2)[1:-1]
    return (h / h.sum()).astype(np.float32)


class FrontEnd(nn.Module):
    """Multi-rate short-time spectra as strided convolutions whose kernels the graph computes itself
    (cosine and sine of small index vectors), so the model file stays small."""
    # (decimation, window length at the decimated rate, first FFT bin, last FFT bin + 1)
    ANALYSES = [(16, 256, 0, 0), (4, 256, 0, 0), (2, 256, 0, 0), (1, 256, 0, 0)]
    # (analysis index, first fine bin, last fine bin + 1)
    FINE_BANDS = [(0, 0, 150), (1, 150, 210), (2, 210, 252), (3, 252, FINE_BINS)]
    ONSET_ANALYSIS = 3
    HALFBAND_TAPS = 31       # one low-pass, cut-off 0.18 of its input rate, for every halving

    def __init__(self):
        super().__init__()
        fine_hz = np.array([midi_hz(LOWEST_MIDI + (j - 1) / 3.0) for j in range(FINE_BINS)])
        semi_hz = np.array([midi_hz(LOWEST_MIDI + k) for k in range(SEMITONES)])
        ranges = {}
        for a, fa, fb in self.FINE_BANDS:
            d, n = self.ANALYSES[a][:2]
            df = SAMPLE_RATE / d / n
            lo = max(0, int(math.floor(fine_hz[fa] * 2 ** (-1 / 18) / df)) - 1)
            hi = min(n // 2 + 1, int(math.ceil(min(fine_hz[fb - 1] * 2 ** (1 / 18), SAMPLE_RATE / 2) / df)) + 2)
            ranges[a] = (lo, hi)
        d, n = self.ANALYSES[self.ONSET_ANALYSIS][:2]
        onset_hi = int(8000 / (SAMPLE_RATE / d / n)) + 1
        lo, hi = ranges[self.ONSET_ANALYSIS]
        ranges[self.ONSET_ANALYSIS] = (0, max(hi, onset_hi))
        self.analyses = []
        for a, (d, n, _, _) in enumerate(self.ANALYSES):
            lo, hi = ranges[a]
            self.analyses.append((d, n, lo, hi))
            self.register_buffer('t%d' % a, torch.arange(n, dtype=torch.float32).view(1, 1, n))
            self.register_buffer('k%d' % a, torch.arange(lo, hi, dtype=torch.float32).view(-1, 1, 1))
        self.bands = []
        for i, (a, fa, fb) in enumerate(self.FINE_BANDS):
            d, n, lo, hi = self.analyses[a]
            w = mapping(SAMPLE_RATE / d / n, fine_hz[fa:fb], lo, hi)
            self.register_buffer('map%d' % i, torch.from_numpy(w).half())
            self.bands.append(a)
        d, n, lo, hi = self.analyses[self.ONSET_ANALYSIS]
        self.register_buffer('onset_map', torch.from_numpy(mapping(SAMPLE_RATE / d / n, semi_hz, lo, hi)).half())
        fir = lowpass(self.HALFBAND_TAPS, 0.18 * SAMPLE_RATE)
        self.register_buffer('fir', torch.from_numpy(fir).view(1, 1, -1))
        halving = np.zeros((64, 16), np.float32)
        for u in range(16):
            halving[2 * u: 2 * u + self.HALFBAND_TAPS, u] = fir
        self.register_buffer('halving', torch.from_numpy(halving), persistent=False)

    def kernels(self, a):
        """Hann-windowed cosine and sine kernels [2 (hi - lo), 1, n] for analysis a."""
        d, n, lo, hi = self.analyses[a]
        t = getattr(self, 't%d' % a)
        k = getattr(self, 'k%d' % a)
        phase = (2.0 * math.pi / n) * (k * t)
        window = 0.5 - 0.5 * torch.cos((2.0 * math.pi / n) * t)
        scale = 4.0 / n
        return torch.cat([torch.cos(phase) * window * scale, torch.sin(phase) * window * scale], dim=0)

    @staticmethod
    def length_at(d):
        """Samples of the window after decimation by d (static, so the graph needs no shape ops)."""
        n = WINDOW_SAMPLES
        while d > 1:
            n = (n + 1) // 2
            d //= 2
        return n

    def halve(self, x, n):
        """Low-pass and keep every second sample; output i stays centred on input 2 i.

        Written as one matrix product over blocks of 32 input samples (16 outputs from the block and
        its successor): the same sums as a strided convolution, but a far cheaper graph than a
        one-channel convolution."""
        centre = (self.HALFBAND_TAPS - 1) // 2
        outputs = (n + 1) // 2
        blocks = (outputs + 15) // 16
        p = F.pad(x, (centre, 32 * (blocks + 1) - n - centre))            # [B, 1, 32 (blocks + 1)]
        b = p.reshape(-1, blocks + 1, 32)
        pairs = torch.cat([b[:, :-1], b[:, 1:]], dim=2)                    # [B, blocks, 64]
        y = torch.matmul(pairs, self.halving)                              # [B, blocks, 16]
        return y.reshape(-1, 1, blocks * 16)[:, :, :outputs]


    def spectrum(self, rates, a):
        """Magnitudes [B, T, bins] with frame f centred on full-rate sample 256 f + 128."""
        d, n, lo, hi = self.analyses[a]
        y = rates[d]
        hop = HOP // d
        left = n // 2 - (HOP // 2) // d
        length = (FRAMES - 1) * hop + n
        y = F.pad(y, (left, max(0, length - left - self.length_at(d))))[:, :, :length]
        s = F.conv1d(y, self.kernels(a), stride=hop)                   # [B, 2 bins, T]
        bins = hi - lo
        mag = torch.sqrt(s[:, :bins] * s[:, :bins] + s[:, bins:] * s[:, bins:] + 1e-12)
        return mag.transpose(1, 2)

    @staticmethod
    def compress(mag):
        return torch.log(mag * 1000.0 + 1.0)

    def forward(self, audio):
        """audio [B, 43844, 1] -> fine [B, T, 342], onset [B, T, 88] (log magnitudes)."""
        x = torch.clamp(audio, -8.0, 8.0).transpose(1, 2)              # [B, 1, L]
        rates = {1: x}
        for d in (2, 4, 8, 16):
            rates[d] = self.halve(rates[d // 2], self.length_at(d // 2))
        mags = [self.spectrum(rates, a) for a in range(len(self.analyses))]
        parts = [torch.matmul(mags[a], getattr(self, 'map%d' % i).float()) for i, a in enumerate(self.bands)]
        fine = self.compress(torch.cat(parts, dim=2))
        onset = self.compress(torch.matmul(mags[self.ONSET_ANALYSIS], self.onset_map.float()))
        return fine, onset


class PolyNet(nn.Module):
    """first/count: the semitones the trunk computes (the plug-in reads MIDI 40-88 only); the other
    outputs are constant and very unlikely. extra: residual blocks after the first two, the first of
    them looking an octave up and down."""

    def __init__(self, channels=16, expansion=2, first=0, count=SEMITONES, extra=0):
        super().__init__()
        c = channels
        e = channels * expansion
        self.first, self.count = first, count
        self.front = FrontEnd()
        h = len(OFFSETS)
        self.in_norm = nn.BatchNorm2d(h)
        self.onset_norm = nn.BatchNorm2d(2)
        # one column per semitone k from the five fine bins 3k-1 .. 3k+3 of every harmonic
        self.stem = nn.Conv2d(h, c, (1, 5), stride=(1, 3))
        self.stem_onset = nn.Conv2d(2, c, 1, bias=False)
        self.dw1 = nn.Conv2d(c, c, (5, 3), padding=(2, 1), groups=c)
        self.pw1a = nn.Conv2d(c, e, 1)
        self.pw1b = nn.Conv2d(e, c, 1)
        self.dw2 = nn.Conv2d(c, c, (5, 3), padding=(4, 1), dilation=(2, 1), groups=c)
        self.pw2 = nn.Conv2d(c, c, 1)
        self.extra = nn.ModuleList()
        for i in range(extra):
            dil = (4, 12) if i == 0 else (1, 1)
            k = (3, 3) if i == 0 else (5, 3)
            pad = ((k[0] - 1) // 2 * dil[0], dil[1])
            block = nn.ModuleList([nn.Conv2d(c, c, k, padding=pad, dilation=dil, groups=c),
                                   nn.Conv2d(c, e, 1), nn.Conv2d(e, c, 1)])
            nn.init.zeros_(block[2].weight)    # a new block starts as the identity
            nn.init.zeros_(block[2].bias)
            self.extra.append(block)
        self.head = nn.Conv2d(c, 5, 1)    # note, onset, three contour offsets

    def stack(self, fine):
        """[B, T, 300] -> [B, 7, T, 3 count + 2]: channel h holds fine bins 3k - 1 + offset_h .. for the
        trunk's semitones k."""
        width = 3 * self.count + 2
        lo = 1 - min(OFFSETS)                      # fine bin -1 - 36 must exist
        hi = max(OFFSETS) + 3 * (self.first + self.count) + 1 - FINE_BINS  # beyond the top of the grid
        p = F.pad(fine, (lo, max(0, hi)))
        base = lo - 1 + 3 * self.first
        return torch.stack([p[:, :, base + o: base + o + width] for o in OFFSETS], dim=1)

    def widen(self, x, bins_per_semitone=1):
        """Pads the trunk's semitones out to all 88 with a very unlikely constant logit."""
        left = self.first * bins_per_semitone
        right = (SEMITONES - self.first - self.count) * bins_per_semitone
        return F.pad(x, (left, right), value=-30.0) if left or right else x

    def features(self, audio):
        """The trunk's inputs before their normalisations: stacked harmonics [B, 7, T, 3 count + 2] and
        the onset band with its flux [B, 2, T, count]."""
        fine, onset = self.front(audio)
        ons = onset[:, :, self.first:self.first + self.count].unsqueeze(1)
        flux = F.relu(ons - F.pad(ons, (0, 0, 1, 0))[:, :, :-1])
        return self.stack(fine), torch.cat([ons, flux], dim=1)

    def forward(self, audio):
        hs, o = self.features(audio)
        x = F.relu(self.stem(self.in_norm(hs)) + self.stem_onset(self.onset_norm(o)))   # [B, C, T, count]
        x = F.relu(x + self.pw1b(F.relu(self.pw1a(F.relu(self.dw1(x))))))
        x = F.relu(x + self.pw2(F.relu(self.dw2(x))))
        for dw, pa, pb in self.extra:
            x = F.relu(x + pb(F.relu(pa(F.relu(dw(x))))))
        h = self.head(x)                                                  # [B, 5, T, count]
        note, onset_logit = self.widen(h[:, 0]), self.widen(h[:, 1])
        contour = (h[:, 2:5] + h[:, 0:1]).permute(0, 2, 3, 1).reshape(-1, FRAMES, 3 * self.count)
        return note, onset_logit, self.widen(contour, 3)


class Exported(nn.Module):
    """The interface of the shipped model: probabilities, in the order contour, notes, onsets."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, audio):
        n, o, c = self.net(audio)
        return torch.sigmoid(c), torch.sigmoid(n), torch.sigmoid(o)


def count_macs(net):
    """Multiply-accumulates of one window: convolutions (the spectra among them), linear layers and
    the fixed matrix products of the front end."""
    macs = 0
    hooks = []

    def conv_hook(m, inp, out):
        nonlocal macs
        macs += out.numel() * (m.weight.numel() // m.weight.shape[0])

    def lin_hook(m, inp, out):
        nonlocal macs
        macs += out.numel() * m.in_features

    for m in net.modules():
        if isinstance(m, (nn.Conv2d, nn.Conv1d)):
            hooks.append(m.register_forward_hook(conv_hook))
        if isinstance(m, nn.Linear):
            hooks.append(m.register_forward_hook(lin_hook))
    with torch.no_grad():
        net.eval()
        net(torch.zeros(1, WINDOW_SAMPLES, 1))
    for h in hooks:
        h.remove()
    fe = net.front
    macs += sum(WINDOW_SAMPLES // d * fe.HALFBAND_TAPS for d in (2, 4, 8, 16))
    for a, (d, n, lo, hi) in enumerate(fe.analyses):
        macs += FRAMES * n * 2 * (hi - lo)
    for i, a in enumerate(fe.bands):
        m = getattr(fe, 'map%d' % i)
        macs += FRAMES * m.shape[0] * m.shape[1]
    macs += FRAMES * fe.onset_map.shape[0] * fe.onset_map.shape[1]
    return macs
