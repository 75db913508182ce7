-- The demo application.
insert into ver.kvel_release (version_number)
select '1.0.0' where not exists (select 1 from ver.kvel_release);

insert into app.t_settings (key, value) values
    ('APP_NAME', 'Demo application'),
    ('LOGIN_PAGE', '1'),
    ('HOME_PAGE', '2'),
    ('IDLE_TIMEOUT', '30 minutes'),
    ('PREVENT_MSESSIONS', 'N')
on conflict (key) do nothing;
