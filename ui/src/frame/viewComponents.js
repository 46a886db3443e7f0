// The component of each view id. A view that is not built yet shows the empty placeholder.
import ViewPlaceholder from './ViewPlaceholder.vue';
import LoginPlaceholder from './LoginPlaceholder.vue';

export const viewComponents = {
  home: ViewPlaceholder,
  cleanup: ViewPlaceholder,
  'large-files': ViewPlaceholder,
  'disk-usage': ViewPlaceholder,
  duplicates: ViewPlaceholder,
  software: ViewPlaceholder,
  startup: ViewPlaceholder,
  settings: ViewPlaceholder,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginPlaceholder;
