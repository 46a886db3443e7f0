// The component of each view id. A view that is not built yet shows the empty placeholder.
import ViewPlaceholder from './ViewPlaceholder.vue';
import LoginPlaceholder from './LoginPlaceholder.vue';
import SoftwareView from '../views/SoftwareView.vue';
import SettingsView from '../views/SettingsView.vue';
import HomeView from '../views/HomeView.vue';
import CleanupView from '../views/CleanupView.vue';
import DiskUsageView from '../views/DiskUsageView.vue';

export const viewComponents = {
  home: HomeView,
  cleanup: CleanupView,
  'large-files': ViewPlaceholder,
  'disk-usage': DiskUsageView,
  duplicates: ViewPlaceholder,
  software: SoftwareView,
  startup: ViewPlaceholder,
  settings: SettingsView,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginPlaceholder;
