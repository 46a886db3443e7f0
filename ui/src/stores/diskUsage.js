// Where the space of the system drive goes, one folder at a time: the folder on screen,
// the breadcrumb that led there, and the live progress of the measurement under way.
// It outlives the disk-usage view, so coming back shows the same folder.
import { defineStore } from 'pinia';
import { api, ApiError } from '../api.js';
import { useSessionStore } from './session.js';

const FAILED = '分析失败，请重试';

export const useDiskUsageStore = defineStore('diskUsage', {
  state: () => ({
    node: null,
    trail: [],
    loading: false,
    error: '',
    progress: null,
  }),
  getters: {
    peakBytes: (s) => (s.node?.children ?? []).reduce((peak, c) => Math.max(peak, c.bytes > 0 ? c.bytes : 0), 0),
    canGoUp: (s) => s.node !== null && s.node.parentPath !== null && s.node.parentPath !== undefined,
    sharesAreMeaningful: (s) => s.node !== null && !s.node.truncated && !s.node.cancelled,
  },
  actions: {
    async start() {
      const report = await this.measure(null, false);
      if (report) this.show(report, [{ name: report.name, path: report.path }]);
    },
    async open(entry) {
      if (!this.node || !entry || entry.path === this.node.path) return;
      const report = await this.measure(entry.path, false);
      if (report) this.show(report, [...this.trail, { name: entry.name, path: entry.path }]);
    },
    async backTo(index) {
      if (!(index >= 0 && index < this.trail.length - 1)) return;
      const report = await this.measure(this.trail[index].path, false);
      if (report) this.show(report, this.trail.slice(0, index + 1));
    },
    async up() {
      if (this.trail.length >= 2) return this.backTo(this.trail.length - 2);
      if (!this.canGoUp) return;
      const report = await this.measure(this.node.parentPath, false);
      if (report) this.show(report, [{ name: report.name, path: report.path }]);
    },
    async refresh() {
      if (this.trail.length === 0) return this.start();
      const report = await this.measure(this.trail[this.trail.length - 1].path, true);
      if (report) this.node = report;
    },
    async cancel() {
      try {
        await api.cancelDiskUsage();
      } catch {
        // A stop that did not arrive changes nothing; the measurement ends on its own.
      }
    },
    show(report, trail) {
      this.node = report;
      this.trail = trail;
    },
    // One measurement at a time; resolves to the report, or to null when none came.
    async measure(path, rescan) {
      if (this.loading) return null;
      this.loading = true;
      this.error = '';
      this.progress = {
        scanId: 0,
        currentPath: path ?? '正在准备…',
        filesScanned: 0,
        bytesScanned: 0,
        dirsScanned: 0,
        elapsedMs: 0,
      };
      const stop = api.onDiskUsageProgress((payload) => {
        this.progress = payload;
      });
      try {
        return await api.scanDiskUsage(useSessionStore().optionalToken(), path, rescan);
      } catch (e) {
        this.error = e instanceof ApiError ? e.message : FAILED;
        return null;
      } finally {
        stop();
        this.loading = false;
        this.progress = null;
      }
    },
  },
});
